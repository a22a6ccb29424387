#pragma once
// The journal of one correction job: "journal.json" in the job's folder, replaced as a
// whole at each step (log/DurableFile.h), so that after a crash it tells exactly how
// far the job got. The states, in order, with their names on disk:
//   received       the study is in the spool; nothing outside changed yet
//   relabelled     the new identifiers and the corrections are chosen, and every
//                  received image is on disk (flushed): the corrected study is made
//                  from them as it is sent, the same each time
//   row-deleted    the study's row in tblStudies is gone
//   sent           a send attempt has ended; each image says whether the archive
//                  stored it (not all of them need be)
//   committed      the archive confirmed it holds every image (since format 3)
//   done           everything confirmed; the folder is about to be removed
//
// The file is a format of its own: its keys are spelled once (journalKey below), it
// carries a format number, and it is read strictly: an unknown format, a missing key
// or a value of the wrong kind makes the journal unreadable, never a default.
#include "dicom/Image.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace morvane {

enum class JobState { Received, Relabelled, RowDeleted, SendAttempted, Committed, Done };

// The state's name on disk.
QString jobStateName(JobState state);

// Past "received" and not done: the archive or its database may have changed, so the
// job must be finished, never dropped or started again.
inline bool correctionUnfinished(JobState state) { return state != JobState::Received && state != JobState::Done; }

// The format this program writes. Format 1 (journals without a "format" key) had
// every key of format 2 but "lastError"; format 2 every key of format 3 but each
// image's new identifiers and "confirmed"; format 3 every key of format 4 but
// "commitmentTransactionUID"; format 4 every key of format 5 but "relabelledAt", and
// each image named a corrected copy on disk. All are still read.
inline constexpr int journalFormat = 5;

namespace journalKey {
inline constexpr char format[] = "format"; // since format 2
inline constexpr char state[] = "state";
inline constexpr char originalStudyInstanceUID[] = "originalStudyInstanceUID";
inline constexpr char uidMap[] = "uidMap";
inline constexpr char corrections[] = "corrections";
inline constexpr char group[] = "group";
inline constexpr char element[] = "element";
inline constexpr char value[] = "value";
inline constexpr char patientIdBefore[] = "patientIdBefore";
inline constexpr char patientNameBefore[] = "patientNameBefore";
inline constexpr char images[] = "images";
inline constexpr char received[] = "received";
inline constexpr char corrected[] = "corrected";
inline constexpr char stored[] = "stored";
inline constexpr char lastError[] = "lastError"; // since format 2
inline constexpr char newSOPInstanceUID[] = "newSOPInstanceUID";       // since format 3
inline constexpr char newSeriesInstanceUID[] = "newSeriesInstanceUID"; // since format 3
inline constexpr char confirmed[] = "confirmed";                       // since format 3
inline constexpr char commitmentTransactionUID[] = "commitmentTransactionUID"; // since format 4
inline constexpr char relabelledAt[] = "relabelledAt";                         // since format 5
} // namespace journalKey

struct JournalImage {
    QString received;  // the image as it arrived, relative to the job folder
    // Its corrected copy, relative to the job folder, as jobs of format 4 and before
    // wrote them; empty: the image is corrected from its received file as it is sent.
    QString corrected;
    bool stored = false;
    // The identifiers the corrected copy carries (empty in journals of format 2).
    QString newSOPInstanceUID;
    QString newSeriesInstanceUID;
    bool confirmed = false; // the archive said it holds the image
};

struct JobJournal {
    JobState state = JobState::Received;
    QString originalStudyUID; // the study as retrieved: its row is the one deleted
    QHash<QString, QString> oldToNew;
    QList<AttributeCorrection> corrections;
    // When the corrections were chosen: the corrected images record it (Original
    // Attributes Sequence), so every send of the job writes the same images.
    QDateTime relabelledAt;
    QString patientIdBefore;
    QString patientNameBefore;
    std::vector<JournalImage> images;
    // Why the last step that failed failed ("1006 - …"); empty once a step succeeded.
    QString lastError;
    // The Transaction UID of the last storage commitment asked for; a report of another
    // transaction confirms nothing. Empty before the first.
    QString commitmentTransactionUID;

    QString newStudyUID() const { return oldToNew.value(originalStudyUID); }
    // The value a correction writes, empty when there is none for the tag.
    QString correctedValue(DicomTag tag) const;
    int storedCount() const;
    int confirmedCount() const;
};

// "journal.json" in the folder.
QString journalPath(const QString& jobFolder);

// Throws MorvaneError (FileAccess) when the journal is missing, not readable, of an
// unknown format or incomplete.
JobJournal readJournal(const QString& jobFolder);
// Replaces the journal durably. Throws MorvaneError (FileAccess).
void writeJournal(const QString& jobFolder, const JobJournal& journal);

} // namespace morvane
