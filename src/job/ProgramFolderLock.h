#pragma once
// One running program per program folder. Two programs on one folder would share one
// spool: the second start would remove the first one's job as an unfinished
// retrieval, or offer to finish a job the first is still working on. The lock is a
// file in Spool/, the one folder an installation shares with its operators' group
// for writing; the lock of a program that crashed (its process is gone) is taken over.
#include <QString>

#include <memory>

class QLockFile;

namespace morvane {

class ProgramFolderLock {
public:
    ProgramFolderLock();
    ~ProgramFolderLock();
    ProgramFolderLock(const ProgramFolderLock&) = delete;
    ProgramFolderLock& operator=(const ProgramFolderLock&) = delete;

    // Takes the lock unless another running program holds it; empty on success, else
    // what the operator must be told (German).
    QString tryToHold();
    bool isHeld() const;

private:
    std::unique_ptr<QLockFile> lock_;
};

// The lock file: "Morvane.lock" in Spool/.
QString programFolderLockPath();

} // namespace morvane
