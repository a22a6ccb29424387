#include "relabel/UpdateDB.h"
#include "components/DicomViewer.h"
#include "components/GuardedWait.h"
#include "components/UidGenerator.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"
#include "relabel/ArchiveDatabase.h"

#include <QHash>

namespace morvane {
namespace {

// Every image must carry the identifiers that the new ones replace; an image without
// them would keep no link to the renewed study.
void requireIdentifiers(const std::vector<Image*>& images) {
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = *images[i];
        if (image.StudyInstanceUID().isEmpty() || image.SeriesInstanceUID().isEmpty() || image.SOPInstanceUID().isEmpty())
            throw MorvaneError(ErrorNumber::DicomData,
                               QStringLiteral("Bild %1 der Studie hat keine vollständigen UIDs (Study, Series, SOP Instance).")
                                   .arg(i + 1));
    }
}

// One new Study Instance UID, one new Series Instance UID per original series, one
// new SOP Instance UID per image: the one map the whole study is relabelled with.
QHash<QString, QString> newIdentifiers(const std::vector<Image*>& images) {
    UidGenerator& generator = uidGenerator();
    QHash<QString, QString> oldToNew;
    const QString study = generator.GenerateUID();
    for (const Image* image : images)
        oldToNew.insert(image->StudyInstanceUID(), study);
    for (const Image* image : images)
        if (!oldToNew.contains(image->SeriesInstanceUID()))
            oldToNew.insert(image->SeriesInstanceUID(), generator.GenerateUID());
    for (const Image* image : images)
        oldToNew.insert(image->SOPInstanceUID(), generator.GenerateUID());
    return oldToNew;
}

// Checked before anything changes: without an image there is nothing to relabel, and
// without the UID of the study as retrieved its row would silently stay.
void requireRetrievedStudy(const ImageCollection& collection, const Retrieval& retrieval) {
    if (collection.Count() == 0)
        throw MorvaneError(ErrorNumber::NoImage, QStringLiteral("Es wurde keine Studie empfangen: der Viewer enthält kein Bild."));
    if (retrieval.originalStudyUID.isEmpty())
        throw MorvaneError(ErrorNumber::NoImage,
                           QStringLiteral("Die Study Instance UID der abgerufenen Studie ist nicht bekannt; "
                                          "ihr Datenbankeintrag kann nicht gelöscht werden."));
}

void renewIdentifiers(const ImageCollection& collection) {
    const std::vector<Image*> images = collection.all();
    requireIdentifiers(images);
    const QHash<QString, QString> oldToNew = newIdentifiers(images);
    for (Image* image : images)
        image->RemapUids(oldToNew);
}

void deleteOldRow(const QString& originalStudyUID) {
    guardedWait(QStringLiteral("Alten Datenbankeintrag löschen"),
                [&originalStudyUID](const Progress&) { archiveConnection().deleteStudyRow(originalStudyUID); });
}

} // namespace

bool UpdateDB(DicomViewer& viewer, const Retrieval& retrieval) {
    return runReported(procedure::UpdateDB, [&] {
        debugLine(QStringLiteral("Creating new UIDs."));
        requireRetrievedStudy(viewer.GetImages(), retrieval);
        renewIdentifiers(viewer.GetImages());
        debugLine(QStringLiteral("Creating new UIDs done."));
        debugLine(QStringLiteral("Delete old database entry."));
        debugLine(QStringLiteral("SQL: delete from tblStudies where StudyUID = '") + retrieval.originalStudyUID +
                  QLatin1Char('\''));
        deleteOldRow(retrieval.originalStudyUID);
        debugLine(QStringLiteral("Delete old database entry done."));
    });
}

} // namespace morvane
