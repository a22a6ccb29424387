#include "job/Spool.h"
#include "job/Journal.h"
#include "log/AppDir.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

namespace morvane {

QString spoolFolder() { return appDir() + QStringLiteral("/Spool"); }

QString inReceivedFolder(const QString& fileName) { return QLatin1String(receivedFolderName) + QLatin1Char('/') + fileName; }
QString inCorrectedFolder(const QString& fileName) { return QLatin1String(correctedFolderName) + QLatin1Char('/') + fileName; }
QString receivedFolder(const QString& jobFolder) { return jobFolder + QLatin1Char('/') + QLatin1String(receivedFolderName); }
QString correctedFolder(const QString& jobFolder) { return jobFolder + QLatin1Char('/') + QLatin1String(correctedFolderName); }

QString createJobFolder(const QString& originalStudyUID) {
    makePrivateFolder(spoolFolder());
    // Names sort by the time the job began; the random part keeps two jobs of one
    // millisecond apart.
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
                         QStringLiteral("-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QString folder = spoolFolder() + QLatin1Char('/') + name;
    makePrivateFolder(folder);
    makePrivateFolder(receivedFolder(folder));
    JobJournal journal;
    journal.originalStudyUID = originalStudyUID;
    writeJournal(folder, journal);
    return folder;
}

QStringList jobFolders() {
    const QDir spool(spoolFolder());
    QStringList folders;
    for (const QString& name : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << spool.filePath(name);
    return folders;
}

void removeJobFolder(const QString& jobFolder) {
    if (!QDir(jobFolder).exists())
        return;
    if (!QDir(jobFolder).removeRecursively())
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Der Auftragsordner \"%1\" kann nicht entfernt werden.")
                                                        .arg(QDir::toNativeSeparators(jobFolder)));
    syncToDisk(spoolFolder());
}

} // namespace morvane
