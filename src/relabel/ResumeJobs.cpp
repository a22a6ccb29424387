/*
 * Handles the spool's job folders at start-up, one at a time, each under its own runReported call
 * with procedure::frmMain_ResumeJob. A folder without a journal, or whose journal does not show an
 * unfinished correction, is removed without asking. An unfinished correction is described to the
 * operator. On "Ja" it is driven to done by runCorrectionJob, and then its folder is removed and
 * the study list is refreshed.
 */
#include "relabel/ResumeJobs.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "config/Version.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/MessageBox.h"
#include "log/Procedures.h"
#include "relabel/CorrectionJob.h"
#include "retrieval/ShowStudies.h"

#include <QFile>

namespace morvane {
namespace {

void finishJob(const QString& jobFolder, StudyGrid& grid) {
    debugLine(QStringLiteral("Resume unfinished job."));
    runCorrectionJob(jobFolder);
    ShowMessage({versionCaption(), QStringLiteral("Die Studie wurde erfolgreich gesendet."), MessageIcon::Information});
    // runCorrectionJob throws when a step fails, so the folder and its journal are removed only
    // after a complete run; a failed job is offered again at the next start.
    removeJobFolder(jobFolder);
    debugLine(QStringLiteral("Resume unfinished job done."));
    runReported(procedure::frmMain_cmdShowStudies_Click, [&] { ShowStudies(grid); });
}

void offerJob(const QString& jobFolder, StudyGrid& grid) {
    // A folder without a journal was being created or removed: nothing outside changed.
    if (!QFile::exists(journalPath(jobFolder))) {
        removeJobFolder(jobFolder);
        return;
    }
    const JobJournal journal = readJournal(jobFolder);
    // Any state other than an unfinished correction, such as a job that never got past "received",
    // leaves the archive unchanged, so the folder is simply removed.
    if (!correctionUnfinished(journal.state)) {
        debugLine(QStringLiteral("Remove unfinished retrieval."));
        removeJobFolder(jobFolder);
        return;
    }
    const QString question = QStringLiteral("Eine Korrektur wurde nicht abgeschlossen:\n\n%1\n\n"
                                            "Jetzt abschließen? Mit \"Nein\" wird sie beim nächsten Start erneut angeboten.")
                                 .arg(describeJob(journal));
    // "Nein" leaves the folder and journal exactly as they were.
    if (!AskYesNo(versionCaption(), question)) {
        debugLine(QStringLiteral("Keep unfinished job for the next start."));
        return;
    }
    finishJob(jobFolder, grid);
}

} // namespace

void ResumeUnfinishedJobs(StudyGrid& grid) {
    for (const QString& jobFolder : jobFolders())
        runReported(procedure::frmMain_ResumeJob, [&] { offerJob(jobFolder, grid); });
}

} // namespace morvane
