/*
 * Makes sure only one program runs per program folder by holding a QLockFile in the spool folder
 * for the whole run. tryToHold first creates the spool folder, then tries the lock once, and turns
 * each failure into a German message for the operator.
 */
#include "job/ProgramFolderLock.h"
#include "job/Spool.h"
#include "log/AppDir.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QLockFile>

namespace morvane {

namespace {

QString noWriteAccess() {
    return QStringLiteral("Morvane kann im Programmordner %1 nicht schreiben. Das Benutzerkonto muss der Gruppe "
                          "\"morvane\" angehören (wirksam ab der nächsten Anmeldung).")
        .arg(QDir::toNativeSeparators(appDir()));
}

} // namespace

QString programFolderLockPath() { return spoolFolder() + QStringLiteral("/Morvane.lock"); }

ProgramFolderLock::ProgramFolderLock() : lock_(std::make_unique<QLockFile>(programFolderLockPath())) {
    // Held for the whole run, however long: only a lock whose process is gone is stale.
    lock_->setStaleLockTime(0);
}

ProgramFolderLock::~ProgramFolderLock() = default;

QString ProgramFolderLock::tryToHold() {
    try {
        // The lock file lives in the spool folder, so that folder must exist first; failing to
        // create it means the account cannot write there.
        makePrivateFolder(spoolFolder());
    } catch (const MorvaneError&) {
        return noWriteAccess();
    }
    // tryLock(0) makes a single attempt and never waits.
    if (lock_->tryLock(0))
        return {};
    const QString folder = QDir::toNativeSeparators(appDir());
    // LockFailedError means a live process holds the lock; NoError and UnknownError fall through
    // to the general message below.
    switch (lock_->error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("Morvane läuft bereits in diesem Ordner (%1). Eine Installation dient einem Bediener zur "
                              "Zeit: bitte das laufende Programm verwenden.")
            .arg(folder);
    case QLockFile::PermissionError:
        return noWriteAccess();
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("Morvane kann den Programmordner %1 nicht für sich sperren.").arg(folder);
}

bool ProgramFolderLock::isHeld() const { return lock_->isLocked(); }

} // namespace morvane
