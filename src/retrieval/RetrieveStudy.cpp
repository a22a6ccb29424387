#include "retrieval/RetrieveStudy.h"
#include "components/DicomViewer.h"
#include "components/GuardedWait.h"
#include "components/RemoteQuery.h"
#include "components/StudyGrid.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "log/MorvaneError.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/ShowStudies.h"

namespace morvane {
namespace {

bool listHoldsNoStudy(const StudyGrid& grid) {
    return grid.RowCount() == 0 || grid.CellText(1, 2).compare(QString::fromLatin1(placeholderText), Qt::CaseInsensitive) == 0;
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
// is kept: the operator retrieves the study again.
void forgetIncompleteStudy(DicomViewer& viewer, Retrieval& retrieval) {
    // A failed request leaves nobody to connect: the port must not stay open.
    viewer.StopListening(retrieval.listeningPort);
    viewer.GetImages().Clear();
    viewer.RepaintViewer();
    retrieval.originalStudyUID.clear();
}

void moveStudyHere(RemoteQuery& query, DicomViewer& viewer, Retrieval& retrieval) {
    try {
        guardedWait(QStringLiteral("Studie wird abgerufen …"), [&](const Progress& progress) { query.ExecuteMove(progress); });
    } catch (...) {
        forgetIncompleteStudy(viewer, retrieval);
        throw;
    }
    if (!viewer.HasReceivedAssociation()) {
        forgetIncompleteStudy(viewer, retrieval);
        throw MorvaneError(ErrorNumber::NoIncomingAssociation,
                           QStringLiteral("Das Archiv %1 hat die Studie nicht gesendet: keine Verbindung auf Port %2. "
                                          "Ist im Archiv der AE-Titel \"%3\" mit diesem Rechner und Port eingetragen?")
                               .arg(query.CalledAE)
                               .arg(retrieval.listeningPort)
                               .arg(query.MoveDestination));
    }
}

} // namespace

void RetrieveStudy(StudyGrid& grid, DicomViewer& viewer, int row, Retrieval& retrieval) {
    if (listHoldsNoStudy(grid))
        return;
    RemoteQuery query = moveRequestFor(grid.CellText(row, 1));

    viewer.GetImages().Clear();
    retrieval.originalStudyUID = query.MoveStudyUID;
    viewer.SetListenFlag(true);
    const int localPort = portFromSetting(Settings.LocalPort, QStringLiteral("LocalPort"));
    viewer.StartListening(localPort, Settings.LocalAET, query.MoveStudyUID);
    retrieval.listeningPort = localPort;
    viewer.SetViewerActive(false);
    debugLine(QStringLiteral("Get Study"));
    moveStudyHere(query, viewer, retrieval);
}

} // namespace morvane
