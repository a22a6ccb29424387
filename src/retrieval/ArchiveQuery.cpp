#include "retrieval/ArchiveQuery.h"
#include "config/Ports.h"
#include "config/Settings.h"

namespace morvane {

RemoteQuery archiveQueryFromSettings() {
    RemoteQuery query;
    query.Port = portFromSetting(Settings.RemotePort, QStringLiteral("RemotePort"));
    query.Node = Settings.RemoteNode;
    query.CalledAE = Settings.RemoteAET;
    query.CallingAE = Settings.LocalAET;
    query.QueryRoot = QStringLiteral("STUDY");
    return query;
}

} // namespace morvane
