#pragma once
// "Patient suchen …": the archive's patients and the day's worklist entries whose ID
// or name matches the operator's search, and the chosen one into the fields.
#include "net/PatientQuery.h"
#include "retrieval/StudyFields.h"

#include <QString>
#include <vector>

namespace morvane {

// More matches than this are not listed: the operator narrows the search instead.
inline constexpr int patientSearchLimit = 500;

struct PatientSearchResult {
    std::vector<PatientMatch> matches; // the day's worklist entries first, then the archive's patients
    QString notice;                    // what the dialog says about them
};

// Asks the archive and, where section "Worklist" is set, the worklist, both in one
// guarded wait. An empty search is refused without asking anyone. Throws MorvaneError.
PatientSearchResult SearchPatients(const QString& text);

// Patienten ID, Geburtstag, Name, Vorname and Geschlecht from the match.
void TakePatient(const PatientMatch& match, const StudyFields& fields);

// The list's texts: "dd.MM.yyyy" for a date, "HH:mm" for a time, the value as it
// came when it is not one.
QString matchDate(const QString& dicomDate);
QString matchTime(const QString& dicomTime);

} // namespace morvane
