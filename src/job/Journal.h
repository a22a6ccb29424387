#pragma once
// The journal of one correction job: a small JSON file in the job's folder, replaced
// as a whole at each step (DurableFile.h), so that after a crash it tells exactly how
// far the job got. The steps, in order:
//   received   the study is in the spool; nothing outside changed yet
//   relabelled the new identifiers and the corrections are chosen, and the corrected
//              copy of every image is on disk
//   row-deleted the study's row in tblStudies is gone
//   sent       a send has ended; each image says whether the archive stored it
//   done       everything stored; the folder is about to be removed
#include "dicom/Image.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace morvane {

enum class JobState { Received, Relabelled, RowDeleted, Sent, Done };

QString jobStateName(JobState state);

// Past "received" and not done: the archive or its database may have changed, so the
// job must be finished, never dropped or started again.
inline bool correctionUnfinished(JobState state) { return state != JobState::Received && state != JobState::Done; }

struct JournalImage {
    QString received;  // the image as it arrived, relative to the job folder
    QString corrected; // its corrected copy, relative to the job folder
    bool stored = false;
};

struct JobJournal {
    JobState state = JobState::Received;
    QString originalStudyUID; // the study as retrieved: its row is the one deleted
    QHash<QString, QString> oldToNew;
    QList<AttributeCorrection> corrections;
    QString patientIdBefore;
    QString patientNameBefore;
    std::vector<JournalImage> images;

    QString newStudyUID() const { return oldToNew.value(originalStudyUID); }
    // The value a correction writes, empty when there is none for the tag.
    QString correctedValue(DicomTag tag) const;
    int storedCount() const;
};

// "journal.json" in the folder.
QString journalPath(const QString& jobFolder);

// Throws MorvaneError (FileAccess) when the journal is missing or not readable.
JobJournal readJournal(const QString& jobFolder);
// Replaces the journal durably. Throws MorvaneError (FileAccess).
void writeJournal(const QString& jobFolder, const JobJournal& journal);

} // namespace morvane
