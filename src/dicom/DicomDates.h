#pragma once
// DICOM dates (DA): eight digits, YYYYMMDD.
#include <QDate>
#include <QString>

#include <optional>

namespace morvane {

// The date a DA value names, surrounding spaces ignored; none when it is not eight
// digits that make a valid date.
std::optional<QDate> dateFromDicom(const QString& value);

} // namespace morvane
