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
QString correctedFolder(const QString& jobFolder);
// A file's name in the journal: relative to the job folder.
QString inReceivedFolder(const QString& fileName);
QString inCorrectedFolder(const QString& fileName);

// Every job folder in the spool, oldest first.
QStringList jobFolders();

// Removes the job folder and everything in it. Throws MorvaneError (FileAccess).
void removeJobFolder(const QString& jobFolder);

} // namespace morvane
