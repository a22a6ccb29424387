#include "relabel/UpdateDB.h"
#include "widgets/DicomViewer.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"
#include "relabel/CorrectionJob.h"

namespace morvane {
namespace {

// Checked before anything changes: without an image there is nothing to relabel, and
// without the UID of the study as retrieved its row would silently stay.
void requireRetrievedStudy(const ImageCollection& collection, const Retrieval& retrieval) {
    if (collection.Count() == 0)
        throw MorvaneError(ErrorNumber::NoImage, QStringLiteral("Es wurde keine Studie empfangen: der Viewer enthält kein Bild."));
    if (retrieval.originalStudyUID.isEmpty() || retrieval.jobFolder.isEmpty())
        throw MorvaneError(ErrorNumber::NoImage,
                           QStringLiteral("Die Study Instance UID der abgerufenen Studie ist nicht bekannt; "
                                          "ihr Datenbankeintrag kann nicht gelöscht werden."));
}

} // namespace

bool UpdateDB(DicomViewer& viewer, const Retrieval& retrieval, const QList<AttributeCorrection>& corrections) {
    return runReported(procedure::UpdateDB, [&] {
        debugLine(QStringLiteral("Creating new UIDs."));
        requireRetrievedStudy(viewer.GetImages(), retrieval);
        // The row is deleted only once the corrected study is on disk.
        relabelJob(retrieval.jobFolder, viewer.GetImages(), corrections);
        viewer.RepaintViewer();
        debugLine(QStringLiteral("Creating new UIDs done."));
        runCorrectionJob(retrieval.jobFolder, JobState::RowDeleted);
    });
}

} // namespace morvane
