#pragma once
#include "net/RemoteQuery.h"

namespace morvane {

// A study-root request to the archive with the connection values of the settings as
// they are now, so a change in the settings dialog counts from the next action on.
RemoteQuery archiveQueryFromSettings();

// DICOM over TLS as section "TLS" of the settings has it now; a relative file name
// counts from the program folder.
DicomTls tlsFromSettings();

} // namespace morvane
