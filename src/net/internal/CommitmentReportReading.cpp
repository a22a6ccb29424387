/*
 * Turns the archive's storage commitment report into a CommitmentReport: the Transaction UID, the
 * instances of the Referenced SOP Sequence as committed, and those of the Failed SOP Sequence with
 * their failure reason, read second so that a failure outweighs a commitment.
 */
#include "net/internal/CommitmentReportReading.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace morvane::listener {

namespace {

constexpr Uint16 allCommitted = 1;
constexpr Uint16 someFailed = 2;

QString textOf(DcmItem& item, const DcmTagKey& key) {
    OFString value;
    item.findAndGetOFString(key, value);
    // A missing element leaves the value empty, so the caller sees an empty string rather than an
    // error.
    return QString::fromLatin1(value.c_str()).trimmed();
}

// Calls `take` with each item of the sequence that names an instance.
template <typename Take>
void forEachInstance(DcmDataset& dataset, const DcmTagKey& sequence, Take take) {
    DcmSequenceOfItems* items = nullptr;
    // A report without the sequence adds nothing to the report.
    if (dataset.findAndGetSequence(sequence, items).bad() || items == nullptr)
        return;
    for (unsigned long i = 0; i < items->card(); ++i) {
        DcmItem& item = *items->getItem(i);
        const QString instance = textOf(item, DCM_ReferencedSOPInstanceUID);
        // Items without a Referenced SOP Instance UID are skipped.
        if (!instance.isEmpty())
            take(item, instance);
    }
}

} // namespace

std::optional<CommitmentReport> readCommitmentReport(Uint16 eventType, DcmDataset* dataset) {
    if ((eventType != allCommitted && eventType != someFailed) || dataset == nullptr)
        return std::nullopt;
    CommitmentReport report;
    report.transactionUID = textOf(*dataset, DCM_TransactionUID);
    if (report.transactionUID.isEmpty())
        return std::nullopt;
    forEachInstance(*dataset, DCM_ReferencedSOPSequence,
                    [&report](DcmItem&, const QString& instance) { report.committed.insert(instance); });
    // An instance named in both sequences ends up only in `failed`, with its reason.
    forEachInstance(*dataset, DCM_FailedSOPSequence, [&report](DcmItem& item, const QString& instance) {
        Uint16 reason = 0;
        // Without a Failure Reason in the item, the reason stays 0.
        item.findAndGetUint16(DCM_FailureReason, reason);
        report.failed.insert(instance, reason);
        report.committed.remove(instance); // named as failed: not kept, whatever else it says
    });
    return report;
}

} // namespace morvane::listener
