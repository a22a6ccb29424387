#pragma once
// The archive's storage commitment report (N-EVENT-REPORT) read from its data set:
// event type 1 when it keeps every instance of the transaction, 2 when it names some
// in its Failed SOP Sequence.
#include "net/StorageCommitment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <optional>

namespace morvane::listener {

// Empty for another event type or a report without a Transaction UID: such a report
// confirms nothing.
std::optional<CommitmentReport> readCommitmentReport(Uint16 eventType, DcmDataset* dataset);

} // namespace morvane::listener
