#pragma once
// The spool: "Spool/" beside the executable, one folder per retrieval (a correction
// job). The received images and the job's journal live there
// until the job is done, so nothing of a study depends on the program's memory.
#include <QString>
#include <QSet>
#include <QStringList>

namespace morvane {

QString spoolFolder();

// A new job folder with an empty "received" folder and a journal in state
// "received" naming the study as retrieved. Throws MorvaneError (FileAccess).
QString createJobFolder(const QString& originalStudyUID);

// The folders of a job: the images as the listener put them, and the corrected copies
// that jobs of earlier programs wrote. The journal names each file relative to the job
// folder, "received/…".
inline constexpr char receivedFolderName[] = "received";
inline constexpr char correctedFolderName[] = "corrected";
QString receivedFolder(const QString& jobFolder);
// The folder of the first set of corrected copies an earlier program wrote.
QString correctedFolder(const QString& jobFolder);
// A file's name in the journal: relative to the job folder.
QString inReceivedFolder(const QString& fileName);

// Earlier programs wrote the corrected copies of a job as sets, "corrected",
// "corrected-2" and so on. Removes every set but `kept` (relative; empty: all of them).
// Throws MorvaneError (FileAccess).
void removeCorrectedSetsExcept(const QString& jobFolder, const QString& kept);

// Starts writing the received images of a job to disk on a thread of its own, right
// after the retrieval, so that the flush before the row deletion, when the operator
// sends, finds them written. Best effort: a failure is that later flush's to report.
// The program's end waits for the flushes still running.
void flushReceivedInBackground(const QString& jobFolder);
// The names of the received images of a job that this program's background flush has
// written to disk (they do not change afterwards), once it has ended: waits for one
// still running. Empty when none ran for the job, as after a restart.
QSet<QString> receivedFilesFlushed(const QString& jobFolder);

// Every job folder in the spool, oldest first.
QStringList jobFolders();

// Removes the job folder and everything in it. Throws MorvaneError (FileAccess).
void removeJobFolder(const QString& jobFolder);

} // namespace morvane
