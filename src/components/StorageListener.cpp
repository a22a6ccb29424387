#include "components/StorageListener.h"
#include "components/DicomNetwork.h"
#include "components/DicomTimeouts.h"
#include "components/ImageImpl.h"
#include "log/DurableFile.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scp.h>

#include <iterator>

namespace morvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often the waiting listener looks whether it was stopped or its time is up.
// DCMTK counts this in whole seconds; it bounds how long stop() takes while nobody
// has connected.
constexpr Uint32 pollSeconds = 1;

// The refusal for an instance of another study: this listener is only authorised to
// take the study it asked for. The archive counts it as a failed sub-operation, so
// the retrieval reports it instead of passing silently.
constexpr Uint16 statusNotRequestedStudy = STATUS_STORE_Refused_NotAuthorized; // 0x0124
// The refusal for an image whose text cannot be read in UTF-8.
constexpr Uint16 statusUnreadable = STATUS_STORE_Error_CannotUnderstand; // 0xC000
// The refusal for an image that cannot be written to the spool: the archive must not
// count as delivered what exists nowhere but in our memory.
constexpr Uint16 statusCannotSpool = STATUS_STORE_Refused_OutOfResources; // 0xA700

// Every storage SOP class, in the transfer syntaxes we can keep. Uncompressed
// first: when a sender offers several syntaxes in one presentation context, it must
// never be asked to compress an image lossily for us. Each image otherwise arrives
// in the syntax it is held in.
OFCondition acceptStorageContexts(T_ASC_Parameters& params) {
    const char* transferSyntaxes[] = {
        UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,     UID_JPEGProcess14TransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,       UID_RLELosslessTransferSyntax,
        UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,       UID_JPEGLSLossyTransferSyntax,
        UID_JPEG2000TransferSyntax};
    return ASC_acceptContextsWithPreferredTransferSyntaxes(&params, dcmAllStorageSOPClassUIDs,
                                                           numberOfDcmAllStorageSOPClassUIDs, transferSyntaxes,
                                                           static_cast<int>(std::size(transferSyntaxes)));
}

// Read in the archive's log, so in the archive's language: English.
const char* refusalComment(Uint16 status) {
    switch (status) {
    case statusNotRequestedStudy:
        return "Instance is not of the requested study";
    case statusUnreadable:
        return "Character set cannot be converted to UTF-8";
    case statusCannotSpool:
        return "Image cannot be written to disk";
    default:
        return "Image cannot be kept";
    }
}

QString conditionText(const OFCondition& condition) { return QString::fromLocal8Bit(condition.text()); }

QString trimmedText(const OFString& text) { return QString::fromLatin1(text.c_str()).trimmed(); }

QString studyOf(DcmDataset& dataset) {
    OFString uid;
    dataset.findAndGetOFString(DCM_StudyInstanceUID, uid);
    return trimmedText(uid);
}

} // namespace

// DCMTK's service class provider with this program's rules: one association, called
// to our AE title, storage only, the requested study only, each image to the spool.
class StorageScp : public DcmSCP {
public:
    StorageScp(const StorageListener::Rules& rules, StorageListener::Handlers& handlers,
               const std::atomic<bool>& stopRequested)
        : rules_(rules), handlers_(handlers), stopRequested_(stopRequested), deadline_(Clock::now() + rules.associationWait) {
        setPort(static_cast<Uint16>(rules.port));
        setAETitle(rules.calledAET.toStdString().c_str());
        setRespondWithCalledAETitle(OFFalse);
        setConnectionBlockingMode(DUL_NOBLOCK);
        setConnectionTimeout(pollSeconds);
        setACSETimeout(DicomTimeouts::AssociationSeconds);
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        setDIMSETimeout(DicomTimeouts::IncomingAssociationSeconds);
        setHostLookupEnabled(OFFalse);
        setVerbosePCMode(followDebugSetting() ? OFTrue : OFFalse);
        setProgressNotificationMode(OFFalse);
        // DcmSCP opens its port only with a profile of at least one context; the
        // contexts it really accepts are chosen in notifyAssociationRequest.
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_UltrasoundImageStorage, syntaxes);
    }

protected:
    // DCMTK 3.6.7 keeps at most 128 contexts in an SCP profile, fewer than there are
    // storage SOP classes; so they are accepted with DCMTK's association API, as its
    // storescp does. The parameters belong to the association being negotiated.
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& action) override {
        if (acceptStorageContexts(const_cast<T_ASC_Parameters&>(params)).bad())
            action = DCMSCP_ACTION_REFUSE_ASSOCIATION;
    }
    OFCondition negotiateAssociation() override { return EC_Normal; }

    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        return trimmedText(calledAE) == rules_.calledAET.trimmed();
    }

    void notifyAssociationAcknowledge() override {
        accepted_ = true;
        if (handlers_.associationAccepted)
            handlers_.associationAccepted();
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& context) override {
        // A stopped listener takes nothing more: DCMTK aborts the association.
        if (stopRequested_.load())
            return NET_EC_StopAfterAssociation;
        if (message->CommandField == DIMSE_C_STORE_RQ)
            return storeImage(message->msg.CStoreRQ, context.presentationContextID);
        return DcmSCP::handleIncomingCommand(message, context);
    }

    void notifyDIMSEError(const OFCondition& condition) override {
        if (!stopRequested_.load())
            DcmSCP::notifyDIMSEError(condition);
    }

    // A refused or failed connection attempt is not the archive's association: the
    // listener goes on waiting for that one until its time is up.
    OFBool stopAfterCurrentAssociation() override { return accepted_ || mustStop(); }
    OFBool stopAfterConnectionTimeout() override { return mustStop(); }

private:
    bool mustStop() const { return stopRequested_.load() || Clock::now() >= deadline_; }

    OFCondition storeImage(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId) {
        auto file = std::make_unique<DcmFileFormat>();
        DcmDataset* dataset = file->getDataset();
        const OFCondition received = receiveSTORERequest(request, contextId, dataset);
        if (received.bad())
            return received; // DCMTK aborts the association
        const Uint16 status = keep(std::move(file));
        return sendStatus(request, contextId, status);
    }

    // Writes the image to the spool and hands it on when it may be kept; the status
    // tells the archive.
    Uint16 keep(std::unique_ptr<DcmFileFormat> file) {
        DcmDataset& dataset = *file->getDataset();
        if (studyOf(dataset) != rules_.studyInstanceUID.trimmed())
            return statusNotRequestedStudy;
        // The file meta header records the syntax the image arrived in.
        const E_TransferSyntax arrived = dataset.getOriginalXfer();
        file->validateMetaInfo(arrived);
        const QString path = QStringLiteral("%1/%2.dcm").arg(rules_.spoolFolder).arg(++received_, 5, 10, QLatin1Char('0'));
        if (!spool(*file, arrived, path))
            return statusCannotSpool;
        file.reset(); // from here on the image lives in its file
        try {
            Image image = Image::fromSpoolFile(path);
            if (handlers_.imageReceived)
                handlers_.imageReceived(std::move(image));
        } catch (const MorvaneError&) {
            QFile::remove(path);
            return statusUnreadable;
        } catch (const std::exception&) {
            QFile::remove(path);
            return STATUS_STORE_Refused_OutOfResources; // nothing may escape into DCMTK's loop
        }
        return STATUS_STORE_Success;
    }

    // After the first failure nothing more is written: the retrieval has failed.
    bool spool(DcmFileFormat& file, E_TransferSyntax arrived, const QString& path) {
        if (spoolFailed_)
            return false;
        QString why;
        try {
            createPrivateFile(path);
            const OFCondition saved = file.saveFile(OFFilename(QFile::encodeName(path).constData()), arrived,
                                                    EET_ExplicitLength, EGL_recalcGL);
            if (saved.good())
                return true;
            why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), conditionText(saved));
        } catch (const MorvaneError& error) {
            why = error.description();
        }
        QFile::remove(path); // nothing half stays behind
        spoolFailed_ = true;
        if (handlers_.spoolFailed)
            handlers_.spoolFailed(why);
        return false;
    }

    OFCondition sendStatus(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status) {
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

    const StorageListener::Rules rules_;
    StorageListener::Handlers& handlers_;
    const std::atomic<bool>& stopRequested_;
    const Clock::time_point deadline_;
    bool accepted_ = false;
    int received_ = 0;
    bool spoolFailed_ = false;
};

StorageListener::StorageListener(const Rules& rules, Handlers handlers) : port_(rules.port), handlers_(std::move(handlers)) {
    if (rules.port < 1 || rules.port > 65535)
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: keine gültige Portnummer (1 bis 65535).")
                               .arg(rules.port));
    if (rules.spoolFolder.isEmpty() || !QDir(rules.spoolFolder).exists())
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: der Spool-Ordner \"%2\" fehlt.")
                               .arg(rules.port)
                               .arg(QDir::toNativeSeparators(rules.spoolFolder)));
    checkAeTitle(rules.calledAET, QStringLiteral("eigene AE-Titel"), QStringLiteral("Empfang auf Port %1").arg(rules.port));
    prepareDicomNetwork();
    scp_ = std::make_unique<StorageScp>(rules, handlers_, stopRequested_);
    const OFCondition opened = scp_->openListenPort();
    if (opened.bad())
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden (ist der Port belegt?): %2")
                               .arg(rules.port)
                               .arg(conditionText(opened)));
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

StorageListener::~StorageListener() { stop(); }

void StorageListener::stop() {
    stopRequested_ = true;
    if (thread_.joinable())
        thread_.join();
}

void StorageListener::run() {
    // Returns after the one association, when the wait is over, or after stop();
    // DCMTK closes the port before it returns.
    scp_->acceptAssociations();
    running_ = false;
    if (!stopRequested_ && handlers_.finished)
        handlers_.finished();
}

} // namespace morvane
