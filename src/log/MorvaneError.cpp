/*
 * Both constructors end in the int one, which fixes the what() text once as number, " - ",
 * description: 13 with "x" gives "13 - x".
 */
#include "log/MorvaneError.h"

namespace morvane {

MorvaneError::MorvaneError(ErrorNumber number, QString description)
    : MorvaneError(static_cast<int>(number), std::move(description)) {}

MorvaneError::MorvaneError(int number, QString description)
    : number_(number), description_(std::move(description)),
      what_(QString::number(number_).append(QStringLiteral(" - ")).append(description_).toStdString()) {}

} // namespace morvane
