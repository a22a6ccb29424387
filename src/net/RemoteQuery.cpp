/*
 * Runs the C-FIND and C-MOVE of RemoteQuery and the image-level C-FIND of instancesHeld, each on
 * an association of its own that is released after the exchange. The settings of a RemoteQuery
 * form the DicomPeer, and QueryRoot chooses the information model for both commands. Responses
 * collected by DcmSCU are held in OwnedResponses, which deletes them when it goes out of scope,
 * also when a later check throws. MoveScu reports progress from pending responses as they arrive.
 * ExecuteMove reads the counts of the last response to tell success, partial failure and failure
 * apart.
 */
#include "net/RemoteQuery.h"
#include "net/DicomNetwork.h"
#include "dicom/ImageImpl.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

namespace morvane {

namespace {

const QString findCommand = QStringLiteral("C-FIND");
const QString moveCommand = QStringLiteral("C-MOVE");

// The values the study list shows, and the number of images the archive holds of
// each study (the retrieval checks what arrives against it); asked for even when the
// caller did not set them.
const DcmTagKey studyListReturnKeys[] = {DCM_StudyInstanceUID, DCM_PatientName, DCM_PatientID,
                                         DCM_PatientBirthDate, DCM_StudyDate,   DCM_StudyTime,
                                         DCM_NumberOfStudyRelatedInstances};

// The root is matched case-insensitively, so "study" works too; any other value throws before a
// connection is opened.
const char* informationModel(const QString& queryRoot, const QString& command) {
    const bool move = command == moveCommand;
    if (queryRoot.compare(QLatin1String("STUDY"), Qt::CaseInsensitive) == 0)
        return move ? UID_MOVEStudyRootQueryRetrieveInformationModel : UID_FINDStudyRootQueryRetrieveInformationModel;
    if (queryRoot.compare(QLatin1String("PATIENT"), Qt::CaseInsensitive) == 0)
        return move ? UID_MOVEPatientRootQueryRetrieveInformationModel
                    : UID_FINDPatientRootQueryRetrieveInformationModel;
    throw MorvaneError(ErrorNumber::InvalidArgument,
                       QStringLiteral("%1: unbekannte Abfragewurzel \"%2\" (erwartet STUDY oder PATIENT).").arg(command, queryRoot));
}

// The responses DcmSCU hands over belong to the caller.
template <typename Response>
struct OwnedResponses {
    OFList<Response*> list;
    OwnedResponses() = default;
    // Copies are deleted so that no response is deleted twice.
    OwnedResponses(const OwnedResponses&) = delete;
    OwnedResponses& operator=(const OwnedResponses&) = delete;
    ~OwnedResponses() {
        for (Response* response : list)
            delete response;
    }
};

// Reports the C-MOVE's progress from its pending responses.
class MoveScu : public DcmSCU {
public:
    // The Progress is held by reference and must outlive the MoveScu; in ExecuteMove it is the
    // caller's argument, alive for the whole call.
    explicit MoveScu(const Progress& progress) : progress_(progress) {}

    OFCondition handleMOVEResponse(const T_ASC_PresentationContextID presID, RetrieveResponse* response,
                                   OFBool& waitForNextResponse) override {
        const OFCondition status = DcmSCU::handleMOVEResponse(presID, response, waitForNextResponse);
        if (progress_ && response != nullptr && DICOM_PENDING_STATUS(response->m_status)) {
            // 7 completed, 1 failed, 0 warnings and 12 remaining report progress(8, 20).
            const int done = response->m_numberOfCompletedSubops + response->m_numberOfFailedSubops +
                             response->m_numberOfWarningSubops;
            progress_(done, done + response->m_numberOfRemainingSubops);
        }
        return status;
    }

private:
    const Progress& progress_;
};

} // namespace

std::vector<Image> RemoteQuery::ExecuteFind(const Image& identifier) {
    const DicomPeer peer{Node, Port, CalledAE, CallingAE, Tls};
    const char* model = informationModel(QueryRoot, findCommand);

    // keys is a DcmDataset of its own, so the keys added below leave the caller's Image unchanged.
    DcmDataset keys(ImageAccess::dataset(identifier));
    // A level the caller set wins; QueryLevel only fills in a missing one.
    if (!keys.tagExists(DCM_QueryRetrieveLevel) && !QueryLevel.isEmpty())
        keys.putAndInsertString(DCM_QueryRetrieveLevel, QueryLevel.toLatin1().constData());
    // Keys the caller set keep their values; only missing ones are added, empty, as return keys.
    for (const DcmTagKey& key : studyListReturnKeys)
        if (!keys.tagExists(key))
            keys.insertEmptyElement(key);
    // Archives answer in the character set of the request: without one, a name such
    // as "Ayşe" that Latin-1 cannot hold comes back mangled.
    if (!keys.tagExists(DCM_SpecificCharacterSet))
        keys.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");

    DcmSCU scu;
    configureScu(scu, peer, findCommand);
    scu.addPresentationContext(model, uncompressedTransferSyntaxes());
    ScuAssociation association(scu, peer, findCommand);
    OwnedResponses<QRResponse> responses;
    const OFCondition status = scu.sendFINDRequest(association.contextFor(model), &keys, &responses.list);
    if (status.bad()) {
        association.dropIfGone(status);
        throw networkError(findCommand, peer, status);
    }
    // The association is released before the status check, so it is already closed when that check
    // throws.
    association.release();

    // The last response carries the final status; with no response at all, false and 0 are passed.
    checkFinalResponse(findCommand, peer, !responses.list.empty(), responses.list.empty() ? 0 : responses.list.back()->m_status);
    std::vector<Image> answers;
    for (QRResponse* response : responses.list) {
        // Only pending responses carry matches; the final response is skipped.
        if (!DICOM_PENDING_STATUS(response->m_status) || response->m_dataset == nullptr)
            continue;
        auto file = std::make_unique<DcmFileFormat>(response->m_dataset, OFFalse);
        response->m_dataset = nullptr; // now owned by the file
        answers.push_back(ImageAccess::fromArrival(std::move(file)));
    }
    return answers;
}

QSet<QString> instancesHeld(const DicomPeer& archive, const QString& studyInstanceUID, const QStringList& seriesInstanceUIDs) {
    const char* model = UID_FINDStudyRootQueryRetrieveInformationModel;
    DcmSCU scu;
    configureScu(scu, archive, findCommand);
    scu.addPresentationContext(model, uncompressedTransferSyntaxes());
    ScuAssociation association(scu, archive, findCommand);
    QSet<QString> held;
    // All series go over the one association, and their SOP Instance UIDs gather in one set, where
    // a repeated UID counts once.
    for (const QString& series : seriesInstanceUIDs) {
        DcmDataset keys;
        // Study and series UIDs narrow the search down the hierarchy; the empty SOP Instance UID
        // is the value each answer returns.
        keys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        keys.putAndInsertString(DCM_StudyInstanceUID, studyInstanceUID.toLatin1().constData());
        keys.putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
        keys.insertEmptyElement(DCM_SOPInstanceUID);
        OwnedResponses<QRResponse> responses;
        const OFCondition status = scu.sendFINDRequest(association.contextFor(model), &keys, &responses.list);
        if (status.bad()) {
            association.dropIfGone(status);
            throw networkError(findCommand, archive, status);
        }
        checkFinalResponse(findCommand, archive, !responses.list.empty(),
                           responses.list.empty() ? 0 : responses.list.back()->m_status);
        for (QRResponse* response : responses.list) {
            OFString sop;
            if (DICOM_PENDING_STATUS(response->m_status) && response->m_dataset != nullptr &&
                response->m_dataset->findAndGetOFString(DCM_SOPInstanceUID, sop).good())
                held.insert(QString::fromLatin1(sop.c_str()).trimmed());
        }
    }
    // Reached only when every series was answered; a failed request throws before it.
    association.release();
    return held;
}

MoveResult RemoteQuery::ExecuteMove(const Progress& progress) {
    const DicomPeer peer{Node, Port, CalledAE, CallingAE, Tls};
    const char* model = informationModel(QueryRoot, moveCommand);
    // The destination AE title and the study UID are checked before any connection is made.
    checkAeTitle(MoveDestination, QStringLiteral("Ziel-AE-Titel"), moveCommand);
    if (MoveStudyUID.trimmed().isEmpty())
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("%1: keine Study Instance UID für die Übertragung angegeben.").arg(moveCommand));

    DcmDataset identifier;
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
    identifier.putAndInsertString(DCM_StudyInstanceUID, MoveStudyUID.trimmed().toLatin1().constData());

    MoveScu scu(progress);
    configureScu(scu, peer, moveCommand);
    scu.addPresentationContext(model, uncompressedTransferSyntaxes());
    ScuAssociation association(scu, peer, moveCommand);
    OwnedResponses<RetrieveResponse> responses;
    const OFCondition status = scu.sendMOVERequest(association.contextFor(model), MoveDestination.toStdString().c_str(),
                                                   &identifier, &responses.list);
    if (status.bad()) {
        association.dropIfGone(status);
        throw networkError(moveCommand, peer, status);
    }
    association.release();

    // The last response holds the final sub-operation counts; without any response, all counts
    // stay 0.
    const RetrieveResponse* last = responses.list.empty() ? nullptr : responses.list.back();
    const MoveResult result = last ? MoveResult{last->m_numberOfCompletedSubops, last->m_numberOfFailedSubops,
                                                last->m_numberOfWarningSubops}
                                   : MoveResult{};
    const int total = result.completed + result.failed + result.warning;
    // A success or warning status that still has failures: with 18 completed, 1 warning and 1
    // failed, the message reports 19 of 20 images and MoveIncomplete is thrown.
    if (last != nullptr && (last->m_status == STATUS_Success || DICOM_WARNING_STATUS(last->m_status)) && result.failed > 0)
        throw MorvaneError(ErrorNumber::MoveIncomplete,
                           QStringLiteral("%1: nur %2 von %3 Bildern der Studie %4 an %5 übertragen, %6 fehlgeschlagen (%7).")
                               .arg(describeExchange(moveCommand, peer))
                               .arg(result.completed + result.warning)
                               .arg(total)
                               .arg(MoveStudyUID, MoveDestination)
                               .arg(result.failed)
                               .arg(statusText(moveCommand, last->m_status)));
    // No response, or a status that is neither success nor warning, fails the move; the images
    // that did arrive are added to the cause.
    if (last == nullptr || (last->m_status != STATUS_Success && !DICOM_WARNING_STATUS(last->m_status))) {
        QString cause = last ? statusText(moveCommand, last->m_status) : QStringLiteral("keine Antwort");
        if (total > 0)
            cause += QStringLiteral("; %1 von %2 Bildern übertragen").arg(result.completed + result.warning).arg(total);
        throw MorvaneError(ErrorNumber::DimseFailure, QStringLiteral("%1: die Studie %2 wurde nicht an %3 übertragen (%4).")
                                                          .arg(describeExchange(moveCommand, peer), MoveStudyUID,
                                                               MoveDestination, cause));
    }
    // A last call with total of total fills the progress even when the final pending report fell
    // short of it.
    if (progress)
        progress(total, total);
    return result;
}

} // namespace morvane
