#pragma once
// The debug and error logs in Logs/ beside the executable. Each line is opened,
// appended and closed on its own, so a crash never loses a line already written.
#include <QString>

namespace morvane {

QString logFolder();

// Appends "dd.MM.yyyy HH:mm:ss - text". Callers test Settings.Debug first.
// Throws MorvaneError when the folder or file cannot be written.
void WriteDebugLog(const QString& text);

// Appends "stamp - number - description - procedure" to Error.log. Throws MorvaneError on failure.
void LogError(const QString& number, const QString& description, const QString& procedure);

// Appends one JSON object (compact, one line) to Audit.log. Throws MorvaneError on failure.
void WriteAuditLine(const QByteArray& json);

} // namespace morvane
