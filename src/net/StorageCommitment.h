#pragma once
// Storage commitment (Push Model) as the requesting side: we ask the archive, by one
// N-ACTION, to commit to keeping a list of instances, and take its answer, the
// N-EVENT-REPORT, on an association the archive opens to us. We release our own
// association right after the N-ACTION's response, so every archive must open one
// (the standard lets it use ours only while it stays open). The archive must know
// our AE title, address and port as one of its DICOM nodes.
#include "net/DicomPeer.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

namespace morvane {

struct SopReference {
    QString sopClassUID;
    QString sopInstanceUID;
};

// One N-EVENT-REPORT of the archive: which instances of a transaction it keeps and
// which it does not (with the failure reason it gave, 0x0112 "no such object" most often).
struct CommitmentReport {
    QString transactionUID;
    QSet<QString> committed;
    QHash<QString, int> failed;
    QString from; // the archive's address and AE title, for the log
};

// Where the archive's report may come in: our port and AE title, and the hosts the
// archive connects from (nobody else gets in). TLS is the archive peer's.
struct ReportReception {
    int port = 0;
    QString calledAET;
    QStringList archiveHosts;
};

struct CommitmentOutcome {
    bool offered = false;     // false: the archive does not do storage commitment
    QString whyNotOffered;    // then: what it answered, for the debug log
    CommitmentReport report;  // when offered: its answer to our transaction
};

// Listens for the report first, then asks; waits for the report at most `bound` after
// the archive accepted the request. An archive that refuses the service (the
// presentation context, the association proposing it, the N-ACTION's status, or the
// association broken off at the N-ACTION) comes back as not offered. Throws MorvaneError for a
// failed association or listener, and (NoCommitmentReport) when no report came in time.
CommitmentOutcome requestStorageCommitment(const DicomPeer& archive, const ReportReception& reception,
                                           const QString& transactionUID, const std::vector<SopReference>& instances,
                                           std::chrono::seconds bound);

} // namespace morvane
