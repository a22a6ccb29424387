#include "retrieval/RetrieveStudy.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/GuardedWait.h"
#include "job/Journal.h"
#include "net/RemoteQuery.h"
#include "job/Spool.h"
#include "widgets/StudyGrid.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "log/MorvaneError.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/ImageReception.h"
#include "retrieval/StudyListColumns.h"

#include <optional>
#include <utility>

namespace morvane {
namespace {

// The hidden first column holds the study's UID as the query gave it; the
// placeholder row "keine Daten" holds none, so it retrieves nothing.
QString studyUidInRow(const StudyGrid& grid, int row) {
    return grid.CellValue(row, studyColumn::StudyUID).toString().trimmed();
}

RemoteQuery moveRequestFor(const QString& studyInstanceUID) {
    RemoteQuery query = archiveQueryFromSettings();
    query.QueryLevel = QStringLiteral("STUDY");
    query.MoveDestination = Settings.LocalAET;
    query.MoveStudyUID = studyInstanceUID;
    return query;
}

// A retrieval that failed may have delivered part of the study. Relabelling and sending
// that part would delete the study's database row and lose the rest, so nothing of it
// is kept, nor shown in the fields: the operator retrieves the study again.
void forgetIncompleteStudy(DicomViewer& viewer, StudyReception& reception, int localPort, Retrieval& retrieval, const StudyFields& fields) {
    // A failed request leaves nobody to connect: the port must not stay open. This is
    // the one place a retrieval stops its listener; after a whole study the listener
    // has ended by itself when AssociationClosed arrives.
    reception.StopListening(localPort);
    viewer.GetImages().Clear();
    viewer.RepaintViewer();
    retrieval.originalStudyUID.clear();
    releaseJob(retrieval);
    ResetFields(fields);
}

MorvaneError spoolError(const QString& why) {
    return MorvaneError(ErrorNumber::FileAccess,
                        QStringLiteral("Ein empfangenes Bild kann nicht im Spool-Ordner gespeichert werden; die Studie "
                                       "wurde nicht übernommen: %1")
                            .arg(why));
}

// The number of images the archive listed for the study, where its C-FIND said.
std::optional<int> listedImages(const StudyGrid& grid, int row) {
    const QVariant images = grid.RowData(row);
    return images.isValid() ? std::optional<int>(images.toInt()) : std::nullopt;
}

// The archive's own counts of the study: what its final C-MOVE response says it sent
// (completed and warning sub-operations) and what its C-FIND listed. Fewer images
// here than either is a study with holes, which must never be corrected: its row
// would go, and the rest of the study with it. An archive that counts nothing is
// taken at its word.
std::optional<MorvaneError> imagesMissing(const MoveResult& counted, std::optional<int> listed, int kept,
                                          const RemoteQuery& query) {
    const int sent = counted.completed + counted.warning;
    if (sent == 0 && !listed) {
        debugLine(QStringLiteral("The archive did not count the images it sent; %1 received.").arg(kept));
        return std::nullopt;
    }
    if (kept >= sent && kept >= listed.value_or(0))
        return std::nullopt;
    QString counts = QStringLiteral("%1 gesendete Bilder").arg(sent);
    if (listed)
        counts += QStringLiteral(" und %1 Bilder in der Studie").arg(*listed);
    return MorvaneError(ErrorNumber::MoveIncomplete,
                        QStringLiteral("Das Archiv %1 meldet %2, angekommen sind %3. Die Studie wurde nicht übernommen; "
                                       "bitte erneut abrufen.")
                            .arg(query.CalledAE, counts)
                            .arg(kept));
}

void moveStudyHere(RemoteQuery& query, std::optional<int> listed, DicomViewer& viewer, StudyReception& reception,
                   int localPort, Retrieval& retrieval, const StudyFields& fields) {
    MoveResult counted;
    try {
        guardedWait(QStringLiteral("Studie wird abgerufen …"),
                    [&](const Progress& progress) { counted = query.ExecuteMove(progress); });
    } catch (...) {
        // The archive counts the refused image as failed; the cause is our disk.
        const QString spoolFailure = reception.WaitForSpool();
        forgetIncompleteStudy(viewer, reception, localPort, retrieval, fields);
        if (!spoolFailure.isEmpty())
            throw spoolError(spoolFailure);
        throw;
    }
    if (const QString spoolFailure = reception.WaitForSpool(); !spoolFailure.isEmpty()) {
        forgetIncompleteStudy(viewer, reception, localPort, retrieval, fields);
        throw spoolError(spoolFailure);
    }
    reception.MoveEnded();
    if (!reception.HasReceivedAssociation()) {
        forgetIncompleteStudy(viewer, reception, localPort, retrieval, fields);
        throw MorvaneError(ErrorNumber::NoIncomingAssociation,
                           QStringLiteral("Das Archiv %1 hat die Studie nicht gesendet: keine Verbindung auf Port %2. "
                                          "Ist im Archiv der AE-Titel \"%3\" mit diesem Rechner und Port eingetragen?")
                               .arg(query.CalledAE)
                               .arg(localPort)
                               .arg(query.MoveDestination));
    }
    if (const auto missing = imagesMissing(counted, listed, reception.ImagesKept(), query)) {
        forgetIncompleteStudy(viewer, reception, localPort, retrieval, fields);
        throw *missing;
    }
}

// A study whose correction is unfinished is not retrieved again: a second job would
// give it a second set of identifiers, and the archive would end with two studies.
// Checked before anything is dropped, so a window that holds the study can still send it.
void refuseIfCorrectionUnfinished(const QString& studyUID) {
    for (const QString& folder : jobFolders()) {
        JobJournal journal;
        try {
            journal = readJournal(folder);
        } catch (const MorvaneError&) {
            continue;
        }
        if (journal.originalStudyUID == studyUID && correctionUnfinished(journal.state))
            throw MorvaneError(ErrorNumber::UnfinishedCorrection,
                               QStringLiteral("Die Korrektur dieser Studie ist noch nicht abgeschlossen (%1). Bitte "
                                              "\"Studie senden\" erneut drücken oder das Programm neu starten, um sie "
                                              "abzuschließen.")
                                   .arg(jobStateName(journal.state)));
    }
}

} // namespace

void releaseJob(Retrieval& retrieval) {
    const QString folder = std::exchange(retrieval.jobFolder, QString());
    if (folder.isEmpty())
        return;
    JobState state = JobState::Received;
    try {
        state = readJournal(folder).state;
    } catch (const MorvaneError&) {
        return; // kept: an unreadable journal is looked at, not thrown away
    }
    // Freeing a large study's files takes the file system a while: not on the GUI thread.
    if (!correctionUnfinished(state))
        guardedWait(QStringLiteral("Spool-Ordner wird aufgeräumt …"), [&folder](const Progress&) { removeJobFolder(folder); });
}

void RetrieveStudy(StudyGrid& grid, DicomViewer& viewer, StudyReception& reception, int row, Retrieval& retrieval, const StudyFields& fields) {
    const QString studyUID = studyUidInRow(grid, row);
    if (studyUID.isEmpty())
        return;
    refuseIfCorrectionUnfinished(studyUID);
    RemoteQuery query = moveRequestFor(studyUID);

    viewer.GetImages().Clear();
    releaseJob(retrieval);
    retrieval.originalStudyUID = query.MoveStudyUID;
    viewer.SetListenFlag(true);
    const int localPort = portFromSetting(Settings.LocalPort, QStringLiteral("LocalPort"));
    retrieval.jobFolder = createJobFolder(query.MoveStudyUID);
    try {
        reception.StartListening(localPort, Settings.LocalAET, query.MoveStudyUID, receivedFolder(retrieval.jobFolder),
                                 archiveHosts(), query.Tls);
    } catch (...) {
        releaseJob(retrieval);
        throw;
    }
    viewer.SetViewerActive(false);
    debugLine(QStringLiteral("Get Study"));
    moveStudyHere(query, listedImages(grid, row), viewer, reception, localPort, retrieval, fields);
    flushReceivedInBackground(retrieval.jobFolder);
}

} // namespace morvane
