#pragma once
// DCMTK's service class provider for one association of the archive: called to our AE
// title; either storage only, the requested study only, each image to the spool; or a
// storage commitment report only (Rules::service). It runs on the association's own thread.
#include "net/StorageListener.h"
#include "dicom/Image.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scpthrd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace morvane::listener {

class SharedSpool;

class StorageScp : public DcmThreadSCP {
public:
    // `acknowledged` is called when the association has been accepted, before the
    // `associationAccepted` handler.
    StorageScp(const StorageListener::Rules& rules, StorageListener::Handlers& handlers, const std::atomic<bool>& stopRequested,
               std::function<void()> acknowledged, SharedSpool& spool);

    // Until the association ends; then drops and destroys it.
    OFCondition serve(T_ASC_Association* association) {
        association_ = association;
        return run(association);
    }

protected:
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& action) override;
    OFCondition negotiateAssociation() override { return EC_Normal; }
    OFBool checkCalledAETitleAccepted(const OFString&) override;
    void notifyAssociationAcknowledge() override;
    OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& context) override;
    void notifyDIMSEError(const OFCondition& condition) override;
    Uint16 checkEVENTREPORTRequest(T_DIMSE_N_EventReportRQ& request, DcmDataset* dataset) override;

private:
    bool takesImages() const;
    OFCondition takeCommitmentReport(T_DIMSE_N_EventReportRQ& request, T_ASC_PresentationContextID contextId);
    OFCondition storeImage(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId);
    OFCondition refuseUnread(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status);
    Uint16 keep(const QString& path, std::optional<Image>& image) const;
    OFCondition sendStatus(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status);

    const StorageListener::Rules& rules_;
    StorageListener::Handlers& handlers_;
    const std::atomic<bool>& stopRequested_;
    std::function<void()> acknowledged_;
    SharedSpool& spool_;
    T_ASC_Association* association_ = nullptr; // DCMTK's, while serve() runs
    bool calledUs_ = false; // the request's called AE title is ours
    QString peerAddress_;
    QString peerAETitle_;
    std::optional<CommitmentReport> report_; // of the N-EVENT-REPORT being answered
};

} // namespace morvane::listener
