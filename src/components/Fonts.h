#pragma once
#include <QFont>

namespace morvane {

// Tahoma where installed, else a sans-serif of about its width; a family that
// fontconfig merely aliases (such as Arial) would end in the wide default.
QFont tahomaFont(qreal pointSize);

} // namespace morvane
