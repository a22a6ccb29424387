#include "log/Logs.h"
#include "log/AppDir.h"
#include "log/MorvaneError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace morvane {
namespace {

QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")); }

// One entry is one line, whoever wrote its text: a toolkit's message or a peer's
// error comment may carry line breaks, which would split the entry for every reader
// of the log. Each break of any kind becomes a blank.
QString asOneLine(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\v') || c == QLatin1Char('\f') ||
            c == QChar(0x0085) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

void ensureLogFolder() {
    const QString folder = logFolder();
    if (QDir(folder).exists())
        return;
    // Only the last level is created: a missing program folder is a broken installation.
    if (!QDir().mkdir(folder, privateFolderPermissions))
        throw MorvaneError(ErrorNumber::FileAccess,
                           QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden.").arg(QDir::toNativeSeparators(folder)));
}

enum class Keep { Buffered, OnDisk };

void appendLine(const QString& fileName, const QString& line, Keep keep = Keep::Buffered) {
    ensureLogFolder();
    QFile file(logFolder() + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, privateFilePermissions))
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die Datei \"%1\" kann nicht geöffnet werden: %2")
                                                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    const QByteArray bytes = (asOneLine(line) + QStringLiteral("\r\n")).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush() || (keep == Keep::OnDisk && ::fsync(file.handle()) != 0))
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: %2")
                                                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
}

} // namespace

QString logFolder() { return appDir() + QStringLiteral("/Logs"); }

void WriteDebugLog(const QString& text) {
    appendLine(QStringLiteral("Debug.log"), stamp() + QStringLiteral(" - ") + text);
}

void LogError(const QString& number, const QString& description, const QString& procedure) {
    appendLine(QStringLiteral("Error.log"),
               stamp() + QStringLiteral(" - ") + number + QStringLiteral(" - ") + description + QStringLiteral(" - ") + procedure);
}

// On disk before the job it records may be removed: after a power cut the audit
// still says what the job changed.
void WriteAuditLine(const QByteArray& json) {
    appendLine(QStringLiteral("Audit.log"), QString::fromUtf8(json), Keep::OnDisk);
}

} // namespace morvane
