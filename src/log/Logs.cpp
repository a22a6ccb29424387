#include "log/Logs.h"
#include "log/AppDir.h"
#include "log/MorvaneError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace morvane {
namespace {

QString stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")); }

void ensureLogFolder() {
    const QString folder = logFolder();
    if (QDir(folder).exists())
        return;
    // Only the last level is created: a missing program folder is a broken installation.
    if (!QDir().mkdir(folder))
        throw MorvaneError(ErrorNumber::FileAccess,
                           QStringLiteral("Der Ordner \"%1\" kann nicht angelegt werden.").arg(QDir::toNativeSeparators(folder)));
}

void appendLine(const QString& fileName, const QString& line) {
    ensureLogFolder();
    QFile file(logFolder() + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Die Datei \"%1\" kann nicht geöffnet werden: %2")
                                                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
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

} // namespace morvane
