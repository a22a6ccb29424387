#pragma once
// The patients an operator may choose instead of typing one: the archive's, by C-FIND
// at PATIENT level, and the day's modality worklist. The operator's search text
// reaches a peer only as the value of a matching key; a wildcard or separator the
// operator did not type as "*" is never sent.
#include "net/DicomPeer.h"

#include <QDate>
#include <QString>

#include <vector>

namespace morvane {

// The matching keys of one search: the text as a Patient ID and as a Patient's Name.
struct PatientSearchKeys {
    QString patientId;   // "*" kept; "?", "\" and control characters removed
    QString patientName; // "Family, Given" as "Family^Given"; "=" removed too
    // Nothing to match on: blank, or nothing but "*" (which would list every patient).
    bool isEmpty() const;
};

// The longest search text: a Patient's Name component group and a Patient ID hold 64.
inline constexpr int maxSearchTextLength = 64;

// Throws MorvaneError (InvalidArgument) for a text longer than maxSearchTextLength.
PatientSearchKeys patientSearchKeys(const QString& text);

struct PatientMatch {
    QString patientName; // DICOM form, "Family^Given"
    QString patientId;
    QString birthDate;   // "YYYYMMDD" as answered
    QString sex;
    bool fromWorklist = false;
    QString scheduledProcedure; // worklist entries: the step's (or the request's) description
    QString scheduledTime;      // worklist entries: "HHMMSS" as answered
};

struct PatientMatches {
    std::vector<PatientMatch> matches; // at most the limit, each patient once
    bool moreThanLimit = false;        // the peer had more: the search must be narrowed
};

// Patients whose ID or name matches, by C-FIND in the Patient Root model at PATIENT
// level; an archive that does not accept Patient Root is asked in the Study Root model
// at STUDY level, each patient once. Throws MorvaneError.
PatientMatches findArchivePatients(const DicomPeer& archive, const PatientSearchKeys& keys, int limit);

// The worklist's procedure steps scheduled on `day` for patients whose ID or name
// matches (Modality Worklist information model). Throws MorvaneError.
PatientMatches findWorklistEntries(const DicomPeer& worklist, const PatientSearchKeys& keys, const QDate& day, int limit);

} // namespace morvane
