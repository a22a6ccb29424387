/*
 * Lays out and manages the spool, with one folder per job. A new job folder gets a received folder
 * and a journal in state received. flushReceivedInBackground starts an asynchronous fsync of the
 * received files and keeps its shared future in one process-wide map, keyed by received-folder
 * path and guarded by a mutex. receivedFilesFlushed copies that future out under the mutex and
 * waits on it afterwards. Removing a job deletes its folder whole and then syncs the spool folder,
 * so the removal survives a crash.
 */
#include "job/Spool.h"
#include "job/Journal.h"
#include "log/AppDir.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace morvane {

QString spoolFolder() { return appDir() + QStringLiteral("/Spool"); }

// For "a.dcm" this gives "received/a.dcm", the name the journal stores.
QString inReceivedFolder(const QString& fileName) { return QLatin1String(receivedFolderName) + QLatin1Char('/') + fileName; }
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
    // The journal is written last, after both folders exist, so a job folder never has a journal
    // without its received folder.
    JobJournal journal;
    journal.originalStudyUID = originalStudyUID;
    writeJournal(folder, journal);
    return folder;
}

void removeCorrectedSetsExcept(const QString& jobFolder, const QString& kept) {
    const QDir job(jobFolder);
    const QString first = QLatin1String(correctedFolderName);
    bool removed = false;
    // The patterns match "corrected" and "corrected-2" and so on; kept is compared with the bare
    // folder name, so an empty kept removes every set.
    for (const QString& name : job.entryList({first, first + QStringLiteral("-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name == kept)
            continue;
        if (!QDir(job.filePath(name)).removeRecursively())
            throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Der Ordner \"%1\" kann nicht entfernt werden.")
                                                            .arg(QDir::toNativeSeparators(job.filePath(name))));
        removed = true;
    }
    // The job folder is synced only when a set was removed, so the shorter listing reaches the
    // disk.
    if (removed)
        syncToDisk(jobFolder);
}

namespace {

// The flushes started, by received folder: each ends with the files it wrote to
// disk. The program's end waits for those still running (std::async's futures).
struct BackgroundFlushes {
    std::mutex lock;
    std::map<QString, std::shared_future<QSet<QString>>> byFolder;
};

BackgroundFlushes& backgroundFlushes() {
    static BackgroundFlushes flushes;
    return flushes;
}

// Each file is synced on its own. One that fails is skipped silently and left out of the result,
// so a later check sees it as unflushed.
QSet<QString> flushFiles(const QString& folder) {
    QSet<QString> flushed;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        try {
            syncToDisk(file.filePath());
            flushed.insert(file.fileName());
        } catch (const MorvaneError&) {
        }
    }
    return flushed;
}

} // namespace

void flushReceivedInBackground(const QString& jobFolder) {
    BackgroundFlushes& flushes = backgroundFlushes();
    const std::lock_guard<std::mutex> lock(flushes.lock);
    // A job that is gone needs its record no more; one still flushing is kept, since
    // letting it go here would wait for it on the GUI thread.
    std::erase_if(flushes.byFolder, [](const auto& flush) {
        return !QFileInfo::exists(flush.first) && flush.second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const QString folder = receivedFolder(jobFolder);
    // A second call for the same job replaces the earlier record, so receivedFilesFlushed reports
    // only the latest flush.
    flushes.byFolder[folder] = std::async(std::launch::async, flushFiles, folder).share();
}

QSet<QString> receivedFilesFlushed(const QString& jobFolder) {
    std::shared_future<QSet<QString>> flush;
    {
        BackgroundFlushes& flushes = backgroundFlushes();
        const std::lock_guard<std::mutex> lock(flushes.lock);
        const auto found = flushes.byFolder.find(receivedFolder(jobFolder));
        if (found == flushes.byFolder.end())
            return {};
        // The future is copied out so that get() waits after the mutex is released, and other jobs
        // can start or query flushes meanwhile.
        flush = found->second;
    }
    return flush.get();
}

QStringList jobFolders() {
    const QDir spool(spoolFolder());
    QStringList folders;
    // QDir::Name sorts the names as text, which for these timestamped names is oldest first.
    for (const QString& name : spool.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        folders << spool.filePath(name);
    return folders;
}

void removeJobFolder(const QString& jobFolder) {
    // A folder that is already gone is not an error, so removing twice does no harm.
    if (!QDir(jobFolder).exists())
        return;
    if (!QDir(jobFolder).removeRecursively())
        throw MorvaneError(ErrorNumber::FileAccess, QStringLiteral("Der Auftragsordner \"%1\" kann nicht entfernt werden.")
                                                        .arg(QDir::toNativeSeparators(jobFolder)));
    // Syncing the spool folder puts the removed directory entry on disk.
    syncToDisk(spoolFolder());
}

} // namespace morvane
