#pragma once
// A C-FIND or C-MOVE against the archive: plain settings, one blocking call.
// Calls block until the archive has answered or a timeout (DicomTimeouts.h) passed;
// the actions run them inside guardedWait.
#include "net/DicomTls.h"
#include "log/Progress.h"
#include "dicom/Image.h"

#include <QSet>
#include <QStringList>

#include <vector>

namespace morvane {

struct DicomPeer;

// The SOP Instance UIDs the archive holds of the given series of a study: C-FIND at
// IMAGE level in the Study Root model, one request per series on one association
// (hierarchical, as every archive answers it). Throws MorvaneError.
QSet<QString> instancesHeld(const DicomPeer& archive, const QString& studyInstanceUID, const QStringList& seriesInstanceUIDs);

struct MoveResult {
    int completed = 0;
    int failed = 0;
    int warning = 0;
};

class RemoteQuery {
public:
    QString Node;
    int Port = 0;
    QString CalledAE;
    QString CallingAE;
    QString QueryRoot;      // "STUDY": study root
    QString QueryLevel;     // "STUDY"
    QString MoveDestination;
    QString MoveStudyUID;
    DicomTls Tls;

    // The C-FIND identifier that ExecuteFind sends, filled by the caller.
    Image& GetQueryDataSet() { return identifier_; }

    // C-FIND with the identifier's keys plus the six return keys of the study list and
    // Number of Study Related Instances
    // requested empty; the answers in the order the archive sent them, in UTF-8.
    std::vector<Image> ExecuteFind(const Image& identifier);

    // C-MOVE of MoveStudyUID to MoveDestination, following the pending responses.
    // Throws MorvaneError on a failure status or when sub-operations failed.
    MoveResult ExecuteMove(const Progress& progress = {});

private:
    Image identifier_;
};

} // namespace morvane
