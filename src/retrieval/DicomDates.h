#pragma once
// DICOM dates ("YYYYMMDD") and times ("HHMMSS.ffffff") as the operator sees them:
// dates as dd.MM.yyyy, times as HH:mm:ss. A DA value itself is read by the dicom layer.
#include "dicom/DicomDates.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>
#include <optional>

namespace morvane {

std::optional<QTime> timeFromDicom(const QString& value);

// A cell value for the study list: a QDate or QTime when the value is one, so the
// list sorts in time order; the text as it came otherwise.
QVariant dateCell(const QString& dicomDate);
QVariant timeCell(const QString& dicomTime);

// dd.MM.yyyy for a DICOM date, the text as it came when it is not one.
QString displayDate(const QString& dicomDate);

// What the operator may type as a study date: dd.MM.yyyy, d.M.yyyy or YYYYMMDD.
std::optional<QDate> dateFromField(const QString& text);

} // namespace morvane
