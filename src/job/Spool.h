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

// Where the listener puts the images of the job.
QString receivedFolder(const QString& jobFolder);
QString correctedFolder(const QString& jobFolder);

// Every job folder in the spool, oldest first.
QStringList jobFolders();

// Removes the job folder and everything in it. Throws MorvaneError (FileAccess).
void removeJobFolder(const QString& jobFolder);

} // namespace morvane
