/*
 * Asks the archive and, when one is configured, the worklist for matching patients inside one
 * guarded wait. The result is refused as a whole when either query reports more than
 * patientSearchLimit matches, or when the two together exceed it. Otherwise each group is sorted
 * by name and the worklist entries are placed ahead of the archive's patients. The remaining
 * functions copy a chosen match into the fields and format its date and time for the list.
 */
#include "retrieval/PatientSearch.h"
#include "widgets/GuardedWait.h"
#include "config/Settings.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/DicomDates.h"
#include "retrieval/ImageReception.h"

#include <algorithm>

namespace morvane {

namespace {

void sortByName(std::vector<PatientMatch>& matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const PatientMatch& a, const PatientMatch& b) {
        // Uses the system locale's collation order; the stable sort keeps the query's own order
        // among equal names.
        return a.patientName.localeAwareCompare(b.patientName) < 0;
    });
}

QString noticeFor(const PatientSearchResult& result) {
    if (result.matches.empty())
        return QStringLiteral("Keine Treffer");
    return result.matches.size() == 1 ? QStringLiteral("1 Treffer") : QStringLiteral("%1 Treffer").arg(result.matches.size());
}

PatientSearchResult tooMany() { return {{}, QStringLiteral("Bitte die Suche eingrenzen")}; }

} // namespace

PatientSearchResult SearchPatients(const QString& text) {
    const PatientSearchKeys keys = patientSearchKeys(text);
    if (keys.isEmpty())
        return {{}, QStringLiteral("Bitte einen Namen oder eine Patienten ID eingeben")};
    // Both peers are built before the wait, so a RemotePort or WorklistPort that is not a number
    // throws before any query starts.
    const DicomPeer archive = archivePeer();
    const std::optional<DicomPeer> worklist = worklistPeer();
    const QDate today = QDate::currentDate();
    debugLine(QStringLiteral("Start searching patients"));
    PatientMatches patients;
    PatientMatches scheduled;
    guardedWait(QStringLiteral("Patienten werden gesucht …"), [&](const Progress&) {
        patients = findArchivePatients(archive, keys, patientSearchLimit);
        if (worklist)
            scheduled = findWorklistEntries(*worklist, keys, today, patientSearchLimit);
    });
    debugLine(QStringLiteral("Patients found: %1 in the archive, %2 in the worklist")
                  .arg(patients.matches.size())
                  .arg(scheduled.matches.size()));
    // Each side may be under the limit while the sum is not. For example, 300 archive and 250
    // worklist matches give 550, which exceeds 500, so nothing is listed.
    if (patients.moreThanLimit || scheduled.moreThanLimit ||
        patients.matches.size() + scheduled.matches.size() > std::size_t{patientSearchLimit})
        return tooMany();
    // Each group is sorted on its own, so that appending the archive's matches keeps the worklist
    // entries first.
    sortByName(scheduled.matches);
    sortByName(patients.matches);
    PatientSearchResult result;
    result.matches = std::move(scheduled.matches);
    result.matches.insert(result.matches.end(), patients.matches.begin(), patients.matches.end());
    result.notice = noticeFor(result);
    return result;
}

void TakePatient(const PatientMatch& match, const StudyFields& fields) {
    debugLine(QStringLiteral("Patient taken from the search"));
    // A birth date that dateFromDicom cannot read becomes nullopt, and the date field then shows
    // no date.
    ShowPatient({match.patientId, dateFromDicom(match.birthDate), match.patientName, match.sex}, fields);
}

QString matchDate(const QString& dicomDate) { return displayDate(dicomDate); }

QString matchTime(const QString& dicomTime) {
    const std::optional<QTime> time = timeFromDicom(dicomTime);
    // Seconds and fractions are dropped: "093015.5" is shown as "09:30".
    return time ? time->toString(QStringLiteral("HH:mm")) : dicomTime;
}

} // namespace morvane
