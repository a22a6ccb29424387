#pragma once
// The archive as the settings name it now, so a change in the settings dialog counts
// from the next action on. Every association with the archive starts here: the query,
// the retrieval, the send and the resumed job alike, TLS included.
#include "net/DicomPeer.h"
#include "net/RemoteQuery.h"

#include <optional>

namespace morvane {

// RemoteNode:RemotePort, called RemoteAET, calling LocalAET, TLS as section "TLS"
// has it. Throws MorvaneError for a RemotePort that is not a number.
DicomPeer archivePeer();

// The hosts the archive connects to us from, to deliver a study or report on a storage
// commitment: RemoteNode, and ArchiveStoreNodes where set. Nobody else gets in.
QStringList archiveHosts();

// The modality worklist as section "Worklist" names it now (WorklistNode:WorklistPort,
// called WorklistAET, calling LocalAET, TLS as for the archive); none while the
// section's keys are all empty. Throws MorvaneError for a WorklistPort that is not a number.
std::optional<DicomPeer> worklistPeer();

// A study-root request to the archive.
RemoteQuery archiveQueryFromSettings();

// DICOM over TLS as section "TLS" of the settings has it now; a relative file name
// counts from the program folder.
DicomTls tlsFromSettings();

} // namespace morvane
