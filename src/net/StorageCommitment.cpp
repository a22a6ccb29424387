#include "net/StorageCommitment.h"
#include "net/DicomNetwork.h"
#include "net/StorageListener.h"
#include "config/Settings.h"
#include "net/DicomTimeouts.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane {

namespace {

const QString actionCommand = QStringLiteral("N-ACTION");

// "Request Storage Commitment", the one action of the Push Model.
constexpr Uint16 requestCommitmentAction = 1;

// After the report, the archive closes its association by itself; past this the
// listener breaks it off.
constexpr std::chrono::seconds archiveReleaseWait{5};

DcmDataset requestDataset(const QString& transactionUID, const std::vector<SopReference>& instances) {
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_TransactionUID, transactionUID.toLatin1().constData());
    for (const SopReference& instance : instances) {
        DcmItem* item = nullptr;
        dataset.findOrCreateSequenceItem(DCM_ReferencedSOPSequence, item, -2 /* append */);
        item->putAndInsertString(DCM_ReferencedSOPClassUID, instance.sopClassUID.toLatin1().constData());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, instance.sopInstanceUID.toLatin1().constData());
    }
    return dataset;
}

// What the listener hears, handed to the thread that waits for it.
class ReportWait {
public:
    explicit ReportWait(QString transactionUID) : transactionUID_(std::move(transactionUID)) {}

    StorageListener::Handlers handlers() {
        StorageListener::Handlers handlers;
        handlers.commitmentReported = [this](CommitmentReport report) { arrived(std::move(report)); };
        handlers.peerRefused = [this](const QString& peer) { note(QStringLiteral("Refused a peer: ") + peer); };
        handlers.finished = [this] {
            const std::lock_guard<std::mutex> lock(lock_);
            finished_ = true;
            changed_.notify_all();
        };
        return handlers;
    }

    std::optional<CommitmentReport> waitForReport(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, bound, [this] { return report_.has_value() || finished_; });
        return report_;
    }

    void waitUntilFinished(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, bound, [this] { return finished_; });
    }

    // Lines for the debug log, written by the waiting thread.
    QStringList takeNotes() {
        const std::lock_guard<std::mutex> lock(lock_);
        return std::exchange(notes_, {});
    }

private:
    void arrived(CommitmentReport report) {
        const std::lock_guard<std::mutex> lock(lock_);
        if (report.transactionUID != transactionUID_) {
            // A late answer to an earlier request of ours: it confirms nothing now.
            notes_ << QStringLiteral("Storage commitment report of another transaction (%1) from %2 ignored.")
                          .arg(report.transactionUID, report.from);
            return;
        }
        if (!report_)
            report_ = std::move(report);
        changed_.notify_all();
    }

    void note(const QString& line) {
        const std::lock_guard<std::mutex> lock(lock_);
        notes_ << line;
    }

    const QString transactionUID_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<CommitmentReport> report_;
    bool finished_ = false;
    QStringList notes_;
};

StorageListener::Rules reportRules(const DicomPeer& archive, const ReportReception& reception, std::chrono::seconds bound) {
    StorageListener::Rules rules;
    rules.port = reception.port;
    rules.calledAET = reception.calledAET;
    rules.archiveHosts = reception.archiveHosts;
    // The archive may open its association before our N-ACTION has its answer.
    rules.associationWait = bound + std::chrono::seconds(DicomTimeouts::MessageSeconds);
    rules.tls = archive.tls;
    rules.service = StorageListener::Rules::Service::CommitmentReports;
    return rules;
}

// Sends the request on an association of our own and releases it. False, with the
// reason, when the archive does not take the request.
bool askArchive(const DicomPeer& archive, const QString& transactionUID, const std::vector<SopReference>& instances,
                QString& whyNot) {
    DcmSCU scu;
    configureScu(scu, archive, actionCommand);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(UID_StorageCommitmentPushModelSOPClass, syntaxes);
    T_ASC_PresentationContextID context = 0;
    std::optional<ScuAssociation> association;
    try {
        association.emplace(scu, archive, actionCommand);
        context = association->contextFor(UID_StorageCommitmentPushModelSOPClass);
    } catch (const MorvaneError& error) {
        // Archives built on DCMTK's DcmSCP reject a whole association whose one service
        // they lack. Rejected for another reason, the C-FIND that follows says so.
        if (error.number() != static_cast<int>(ErrorNumber::NoPresentationContext) &&
            error.number() != static_cast<int>(ErrorNumber::AssociationRejected))
            throw;
        whyNot = error.description();
        return false;
    }
    DcmDataset request = requestDataset(transactionUID, instances);
    Uint16 status = 0;
    const OFCondition sent =
        scu.sendACTIONRequest(context, UID_StorageCommitmentPushModelSOPInstance, requestCommitmentAction, &request, status);
    if (sent.bad()) {
        // Orthanc, for one, drops the association at an N-ACTION from an AE title it does
        // not know. Whatever the cause, the C-FIND that follows checks the images or
        // reports a broken network.
        association->dropIfGone(sent);
        whyNot = networkError(actionCommand, archive, sent).description();
        return false;
    }
    association->release();
    if (status != STATUS_Success) {
        whyNot = statusError(actionCommand, archive, status).description();
        return false;
    }
    return true;
}

} // namespace

CommitmentOutcome requestStorageCommitment(const DicomPeer& archive, const ReportReception& reception,
                                           const QString& transactionUID, const std::vector<SopReference>& instances,
                                           std::chrono::seconds bound) {
    ReportWait wait(transactionUID);
    StorageListener listener(reportRules(archive, reception, bound), wait.handlers());
    CommitmentOutcome outcome;
    debugLine(QStringLiteral("Storage commitment requested: transaction %1, %2 images.").arg(transactionUID).arg(instances.size()));
    outcome.offered = askArchive(archive, transactionUID, instances, outcome.whyNotOffered);
    std::optional<CommitmentReport> report;
    if (outcome.offered) {
        report = wait.waitForReport(bound);
        if (report) {
            listener.moveEnded(); // nothing more is due: the listener ends once the archive has let go
            wait.waitUntilFinished(archiveReleaseWait);
        }
    }
    listener.stop();
    for (const QString& line : wait.takeNotes())
        debugLine(line);
    if (!outcome.offered)
        return outcome;
    if (!report)
        throw MorvaneError(ErrorNumber::NoCommitmentReport,
                           QStringLiteral("%1: das Archiv hat die Speicherung der %2 Bilder nicht innerhalb von %3 Sekunden "
                                          "bestätigt. Ist diese Station (AE-Titel %4, Port %5) im Archiv als DICOM-Knoten "
                                          "eingetragen?")
                               .arg(describeExchange(QStringLiteral("Speicherbestätigung"), archive))
                               .arg(instances.size())
                               .arg(bound.count())
                               .arg(reception.calledAET)
                               .arg(reception.port));
    debugLine(QStringLiteral("Storage commitment report from %1: %2 committed, %3 failed.")
                  .arg(report->from)
                  .arg(report->committed.size())
                  .arg(report->failed.size()));
    outcome.report = std::move(*report);
    return outcome;
}

} // namespace morvane
