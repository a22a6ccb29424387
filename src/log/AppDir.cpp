/*
 * Resolves the program folder: a non-empty test override wins, otherwise the executable's folder.
 */
#include "log/AppDir.h"
#include <QCoreApplication>

#include <sys/stat.h>

namespace morvane {
namespace {
QString& overriddenDir() {
    static QString dir;
    return dir;
}
} // namespace

QString appDir() {
    if (!overriddenDir().isEmpty())
        return overriddenDir();
    return QCoreApplication::applicationDirPath();
}

// S_IRWXO in the umask clears read, write and execute for others on each later creation.
void keepCreatedFilesPrivate() { ::umask(S_IRWXO); }

void setAppDirForTests(const QString& dir) { overriddenDir() = dir; }

} // namespace morvane
