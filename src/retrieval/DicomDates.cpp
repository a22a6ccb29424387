/*
 * Converts DICOM TM and DA texts into QTime and QDate values, both for the study list and for the
 * date the operator types. Every function falls back to the text it was given when parsing fails.
 */
#include "retrieval/DicomDates.h"

namespace morvane {

std::optional<QTime> timeFromDicom(const QString& value) {
    const QString trimmed = value.trimmed();
    // Only the part before the first '.' counts. For example, "143005.123" is read as "143005",
    // which gives 14:30:05.
    const QString whole = trimmed.section(QLatin1Char('.'), 0, 0);
    // HH, HHMM and HHMMSS are all valid TM values; a fraction is ignored for display.
    static const QString formats[] = {QStringLiteral("HHmmss"), QStringLiteral("HHmm"), QStringLiteral("HH")};
    for (const QString& format : formats) {
        // The length picks the format: a four-character value is tried only as "HHmm". An
        // out-of-range value such as "25" is invalid and gives nullopt.
        if (whole.size() != format.size())
            continue;
        const QTime time = QTime::fromString(whole, format);
        if (time.isValid())
            return time;
    }
    return std::nullopt;
}

QVariant dateCell(const QString& dicomDate) {
    if (const auto date = dateFromDicom(dicomDate))
        return *date;
    // The fallback is the text untrimmed, exactly as the archive sent it.
    return dicomDate;
}

QVariant timeCell(const QString& dicomTime) {
    if (const auto time = timeFromDicom(dicomTime))
        return *time;
    return dicomTime;
}

QString displayDate(const QString& dicomDate) {
    if (const auto date = dateFromDicom(dicomDate))
        return date->toString(QStringLiteral("dd.MM.yyyy"));
    return dicomDate;
}

std::optional<QDate> dateFromField(const QString& text) {
    const QString trimmed = text.trimmed();
    if (const auto dicom = dateFromDicom(trimmed))
        return dicom;
    // "d.M.yyyy" also reads "dd.MM.yyyy"; the year must have four digits.
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    // The length checks refuse a two-digit year and any day or month longer than two digits, which
    // "d.M.yyyy" on its own would not reject.
    if (parts.size() != 3 || parts[2].size() != 4 || parts[0].size() > 2 || parts[1].size() > 2)
        return std::nullopt;
    const QDate date = QDate::fromString(trimmed, QStringLiteral("d.M.yyyy"));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

} // namespace morvane
