#pragma once
#include <QString>

namespace morvane {

// What the main window remembers of the current retrieval.
struct Retrieval {
    // The Study Instance UID of the study as retrieved: its database row is the one
    // the send removes, however often the send is tried.
    QString originalStudyUID;
    // The job folder in the spool that holds the received images and the journal.
    QString jobFolder;
};

// Lets go of the current job folder: removed when the job never got past "received"
// (nothing outside was changed), kept for the next start when it did. The viewer must
// hold none of its images any more. Throws MorvaneError (FileAccess).
void releaseJob(Retrieval& retrieval);

} // namespace morvane
