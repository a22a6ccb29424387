#pragma once
// Inside dicom and net only: the transfer syntax a data set's pixel data is held in now.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

namespace morvane {

// The representation the data set holds now; for one never read or converted, the
// syntax it arrived in; for one built in memory, Explicit VR Little Endian.
E_TransferSyntax heldTransferSyntax(const DcmDataset& dataset);

} // namespace morvane
