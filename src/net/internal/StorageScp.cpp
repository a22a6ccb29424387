#include "net/internal/StorageScp.h"
#include "net/ReceivedTransferSyntaxes.h"
#include "net/internal/ListenerBasics.h"
#include "net/internal/SharedSpool.h"
#include "net/internal/SpoolFileWriter.h"
#include "net/internal/CommitmentReportReading.h"
#include "net/DicomNetwork.h"
#include "net/DicomTimeouts.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>

#include <iterator>
#include <string_view>
#include <vector>

namespace morvane::listener {

namespace {

// The refusal for an instance of another study: this listener is only authorised to
// take the study it asked for. The archive counts it as a failed sub-operation, so
// the retrieval reports it instead of passing silently.
constexpr Uint16 statusNotRequestedStudy = STATUS_STORE_Refused_NotAuthorized; // 0x0124
// The refusal for an image that cannot be read, or whose text cannot be read in UTF-8.
constexpr Uint16 statusUnreadable = STATUS_STORE_Error_CannotUnderstand; // 0xC000
// The refusal for an image that cannot be written to the spool: the archive must not
// count as delivered what exists nowhere but in our memory.
constexpr Uint16 statusCannotSpool = STATUS_STORE_Refused_OutOfResources; // 0xA700

// The uncompressed syntax to take a commitment report in, or none for a context of
// another service.
const char* commitmentTransferSyntax(const T_ASC_PresentationContext& context) {
    if (std::string_view(context.abstractSyntax) != UID_StorageCommitmentPushModelSOPClass)
        return nullptr;
    for (const char* wanted : {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax})
        for (int i = 0; i < context.transferSyntaxCount; ++i)
            if (std::string_view(context.proposedTransferSyntaxes[i]) == wanted)
                return wanted;
    return nullptr;
}

// Every storage SOP class, in the transfer syntaxes we can keep
// (net/ReceivedTransferSyntaxes.h says in which order, and why).
OFCondition acceptStorageContexts(T_ASC_Parameters& params) {
    // DCMTK takes a mutable array; it reads it only.
    std::vector<const char*> transferSyntaxes(std::begin(receivedTransferSyntaxes), std::end(receivedTransferSyntaxes));
    return ASC_acceptContextsWithPreferredTransferSyntaxes(&params, dcmAllStorageSOPClassUIDs,
                                                           numberOfDcmAllStorageSOPClassUIDs, transferSyntaxes.data(),
                                                           static_cast<int>(transferSyntaxes.size()));
}

// Read in the archive's log, so in the archive's language: English.
const char* refusalComment(Uint16 status) {
    switch (status) {
    case statusNotRequestedStudy:
        return "Instance is not of the requested study";
    case statusUnreadable:
        return "Data set or its character set cannot be read";
    case statusCannotSpool:
        return "Image cannot be written to disk";
    default:
        return "Image cannot be kept";
    }
}

// The archive's report of a storage commitment, in either uncompressed syntax. It
// proposes itself in the SCP role of the service (it performs the commitment and
// reports), and gets that role; one that proposes no roles gets the default.
OFCondition acceptCommitmentContext(T_ASC_Parameters& params) {
    const int count = ASC_countPresentationContexts(&params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        OFCondition condition = ASC_getPresentationContext(&params, i, &context);
        if (condition.bad())
            return condition;
        const char* syntax = commitmentTransferSyntax(context);
        condition = syntax != nullptr
                        ? ASC_acceptPresentationContext(&params, context.presentationContextID, syntax,
                                                        context.proposedRole == ASC_SC_ROLE_DEFAULT ? ASC_SC_ROLE_DEFAULT
                                                                                                    : ASC_SC_ROLE_SCP)
                        : ASC_refusePresentationContext(&params, context.presentationContextID,
                                                        ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
        if (condition.bad())
            return condition;
    }
    return EC_Normal;
}

QString trimmedText(const OFString& text) { return QString::fromLatin1(text.c_str()).trimmed(); }

} // namespace

StorageScp::StorageScp(const StorageListener::Rules& rules, StorageListener::Handlers& handlers,
                       const std::atomic<bool>& stopRequested, std::function<void()> acknowledged, SharedSpool& spool)
    : rules_(rules), handlers_(handlers), stopRequested_(stopRequested), acknowledged_(std::move(acknowledged)), spool_(spool) {
    setAETitle(rules.calledAET.toStdString().c_str());
    setRespondWithCalledAETitle(OFFalse);
    setACSETimeout(DicomTimeouts::AssociationSeconds);
    setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    setDIMSETimeout(DicomTimeouts::IncomingAssociationSeconds);
    setHostLookupEnabled(OFFalse);
    setVerbosePCMode(followDebugSetting() ? OFTrue : OFFalse);
    setProgressNotificationMode(OFFalse);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    addPresentationContext(UID_UltrasoundImageStorage, syntaxes);
}

// DCMTK 3.6.7 keeps at most 128 contexts in an SCP profile, fewer than there are
// storage SOP classes; so they are accepted with DCMTK's association API, as its
// storescp does. The parameters belong to the association being negotiated.
void StorageScp::notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& action) {
    auto& negotiated = const_cast<T_ASC_Parameters&>(params);
    const OFCondition accepted = takesImages() ? acceptStorageContexts(negotiated) : acceptCommitmentContext(negotiated);
    if (accepted.bad())
        action = DCMSCP_ACTION_REFUSE_ASSOCIATION;
    // Judged here, where the peer's words are at hand, so that a wrong title is
    // reported even when the contexts refuse the association first.
    calledUs_ = trimmedText(params.DULparams.calledAPTitle) == rules_.calledAET.trimmed();
    peerAddress_ = QString::fromLatin1(params.DULparams.callingPresentationAddress);
    peerAETitle_ = printable(params.DULparams.callingAPTitle);
    if (!calledUs_ && handlers_.peerRefused)
        handlers_.peerRefused(QStringLiteral("%1 (calling AE %2, called AE %3)")
                                  .arg(QString::fromLatin1(params.DULparams.callingPresentationAddress),
                                       printable(params.DULparams.callingAPTitle),
                                       printable(params.DULparams.calledAPTitle)));
}

// DCMTK asks right after notifyAssociationRequest, about the same request.
OFBool StorageScp::checkCalledAETitleAccepted(const OFString&) { return calledUs_ ? OFTrue : OFFalse; }

void StorageScp::notifyAssociationAcknowledge() {
    acknowledged_();
    if (handlers_.associationAccepted)
        handlers_.associationAccepted();
}

OFCondition StorageScp::handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& context) {
    // A stopped listener takes nothing more: DCMTK aborts the association.
    if (stopRequested_.load())
        return NET_EC_StopAfterAssociation;
    if (message->CommandField == DIMSE_C_STORE_RQ && takesImages())
        return storeImage(message->msg.CStoreRQ, context.presentationContextID);
    if (message->CommandField == DIMSE_N_EVENT_REPORT_RQ && !takesImages())
        return takeCommitmentReport(message->msg.NEventReportRQ, context.presentationContextID);
    return DcmSCP::handleIncomingCommand(message, context);
}

// Errors of a connection broken off by stop() are not worth a log line.
void StorageScp::notifyDIMSEError(const OFCondition& condition) {
    if (!stopRequested_.load())
        DcmSCP::notifyDIMSEError(condition);
}

bool StorageScp::takesImages() const { return rules_.service == StorageListener::Rules::Service::Storage; }

// DCMTK answers the report with the status checkEVENTREPORTRequest gives, then hands
// it on; the report is ours to pass on only once the archive has its answer.
OFCondition StorageScp::takeCommitmentReport(T_DIMSE_N_EventReportRQ& request, T_ASC_PresentationContextID contextId) {
    report_.reset();
    DcmDataset* dataset = nullptr;
    Uint16 eventType = 0;
    const OFCondition taken = handleEVENTREPORTRequest(request, contextId, dataset, eventType);
    delete dataset;
    if (taken.good() && report_ && handlers_.commitmentReported) {
        report_->from = QStringLiteral("%1 (AE %2)").arg(peerAddress_, peerAETitle_);
        handlers_.commitmentReported(std::move(*report_));
    }
    return taken;
}

Uint16 StorageScp::checkEVENTREPORTRequest(T_DIMSE_N_EventReportRQ& request, DcmDataset* dataset) {
    if (std::string_view(request.AffectedSOPClassUID) != UID_StorageCommitmentPushModelSOPClass)
        return STATUS_N_NoSuchSOPClass;
    report_ = readCommitmentReport(request.EventTypeID, dataset);
    return report_ ? STATUS_Success : STATUS_N_ProcessingFailure;
}

// The data set goes to its spool file as it arrives; only once it is there, its
// values read back and found to be of the requested study and readable in UTF-8,
// does the archive hear it was kept.
OFCondition StorageScp::storeImage(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId) {
    if (request.DataSetType == DIMSE_DATASET_NULL)
        return DIMSE_BADMESSAGE; // a C-STORE without an image: DCMTK aborts the association
    // After the first failure nothing more is written: the retrieval has failed.
    if (spool_.hasFailed())
        return refuseUnread(request, contextId, statusCannotSpool);
    OFString abstractSyntax, transferSyntax;
    findPresentationContext(contextId, abstractSyntax, transferSyntax);
    const QString path = spool_.nextImagePath();
    QString notWritten;
    T_ASC_PresentationContextID dataContext = contextId;
    OFCondition received;
    {
        SpoolFileWriter writer(path, request, transferSyntax.c_str());
        received = DIMSE_receiveDataSetInFile(association_, getDIMSEBlockingMode(), static_cast<int>(getDIMSETimeout()),
                                              &dataContext, &writer.stream(), nullptr, nullptr);
        notWritten = writer.finish();
    }
    if (received.good() && dataContext != contextId)
        received = makeDcmnetCondition(DIMSEC_INVALIDPRESENTATIONCONTEXTID, OF_error,
                                       "the image came on another presentation context than its command");
    if (received.bad() || !notWritten.isEmpty())
        QFile::remove(path); // nothing half stays behind
    if (received.bad())
        return received; // DCMTK aborts the association
    if (!notWritten.isEmpty()) {
        spool_.fail(notWritten);
        return sendStatus(request, contextId, statusCannotSpool);
    }
    std::optional<Image> image;
    const Uint16 status = keep(path, image);
    if (status != STATUS_STORE_Success) {
        QFile::remove(path);
        return sendStatus(request, contextId, status);
    }
    // The archive waits for the answer, not for this: the list and the viewer get the
    // image while the archive sends its next one.
    try {
        spool_.handOnLater(std::move(*image));
    } catch (const std::exception&) {
        QFile::remove(path);
        return sendStatus(request, contextId, statusCannotSpool); // nothing may escape into DCMTK's loop
    }
    return sendStatus(request, contextId, status);
}

// The rest of a data set that is not kept is read off the association and dropped,
// so that the association goes on with the archive's next image.
OFCondition StorageScp::refuseUnread(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status) {
    DIC_UL bytes = 0;
    DIC_UL fragments = 0;
    const OFCondition dropped =
        DIMSE_ignoreDataSet(association_, getDIMSEBlockingMode(), static_cast<int>(getDIMSETimeout()), &bytes, &fragments);
    if (dropped.bad())
        return dropped;
    return sendStatus(request, contextId, status);
}

// Reads the stored image back (short values only; the rest stays in its file): it
// must be of the requested study and its text must read in UTF-8.
Uint16 StorageScp::keep(const QString& path, std::optional<Image>& image) const {
    try {
        image.emplace(Image::fromSpoolFile(path));
    } catch (const MorvaneError&) {
        return statusUnreadable;
    } catch (const std::exception&) {
        return statusCannotSpool; // nothing may escape into DCMTK's loop
    }
    if (image->StudyInstanceUID().trimmed() != rules_.studyInstanceUID.trimmed())
        return statusNotRequestedStudy;
    return STATUS_STORE_Success;
}

OFCondition StorageScp::sendStatus(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status) {
    DcmDataset* detail = nullptr;
    if (status != STATUS_STORE_Success) {
        DcmLongString comment(DCM_ErrorComment);
        comment.putString(refusalComment(status));
        addStatusDetail(&detail, &comment);
    }
    const OFCondition sent = sendSTOREResponse(contextId, request.MessageID, request.AffectedSOPClassUID,
                                               request.AffectedSOPInstanceUID, status, detail);
    delete detail;
    return sent;
}

} // namespace morvane::listener
