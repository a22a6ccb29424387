#pragma once
#include <QString>

namespace morvane {

// What the main window remembers of the current retrieval.
struct Retrieval {
    // The Study Instance UID of the study as retrieved: its database row is the one
    // the send removes, however often the send is tried.
    QString originalStudyUID;
};

} // namespace morvane
