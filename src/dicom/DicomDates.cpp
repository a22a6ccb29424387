#include "dicom/DicomDates.h"

#include <algorithm>

namespace morvane {

std::optional<QDate> dateFromDicom(const QString& value) {
    const QString trimmed = value.trimmed();
    // QDate would also read a sign in the year; a DA value is digits only.
    const bool eightDigits = trimmed.size() == 8 && std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
                                 return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                             });
    if (!eightDigits)
        return std::nullopt;
    const QDate date = QDate::fromString(trimmed, QStringLiteral("yyyyMMdd"));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

} // namespace morvane
