#pragma once
// The spool: "Spool/" beside the executable, one folder per retrieval (a correction
// job). The received images, their corrected copies and the job's journal live there
// until the job is done, so nothing of a study depends on the program's memory.
#include <QString>
#include <QStringList>

namespace morvane {

QString spoolFolder();

// A new job folder with an empty "received" folder and a journal in state
// "received" naming the study as retrieved. Throws MorvaneError (FileAccess).
QString createJobFolder(const QString& originalStudyUID);

// The folders of a job: the images as the listener put them, and their corrected
// copies. The journal names each file relative to the job folder, "received/…".
inline constexpr char receivedFolderName[] = "received";
inline constexpr char correctedFolderName[] = "corrected";
QString receivedFolder(const QString& jobFolder);
// The folder of the first set of corrected copies.
QString correctedFolder(const QString& jobFolder);
// A file's name in the journal: relative to the job folder.
QString inReceivedFolder(const QString& fileName);

// The corrected copies of a job are written as a set, into a folder of their own, and
// take the place of the set before only as a whole: the journal names the set in
// force. A new, empty set folder: "corrected" for the first, "corrected-2" and so on
// after it; its name relative to the job folder. Throws MorvaneError (FileAccess).
QString createCorrectedSet(const QString& jobFolder);
// Removes every set of corrected copies but `kept` (relative; empty: all of them),
// such as one a crash left half written or one a new set replaced. Throws
// MorvaneError (FileAccess).
void removeCorrectedSetsExcept(const QString& jobFolder, const QString& kept);

// Every job folder in the spool, oldest first.
QStringList jobFolders();

// Removes the job folder and everything in it. Throws MorvaneError (FileAccess).
void removeJobFolder(const QString& jobFolder);

} // namespace morvane
