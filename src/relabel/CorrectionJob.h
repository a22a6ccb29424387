#pragma once
// The correction of one retrieved study as a job on disk (its folder in the spool and
// its journal, job/Journal.h). From the moment the study's database row may be
// deleted until the archive has confirmed every corrected image, the corrected study
// can be made from what is on disk (the received images, flushed, and the journal's
// identifiers and corrections) and each step can run again with the same result: one set of new
// identifiers per job, a row that is already gone counts as deleted, an image already
// stored is not sent again unless its corrections changed.
#include "dicom/Image.h"
#include "job/Journal.h"

#include <QList>
#include <QString>

#include <optional>

namespace morvane {

class ImageCollection;

// The corrections of a job once the archive has stored any of its images: they are
// fixed then, since the archive keeps the first copy of an instance. Empty while they
// may still change (and for no job). Throws MorvaneError for an unreadable journal.
std::optional<QList<AttributeCorrection>> fixedCorrections(const QString& jobFolder);

bool sameCorrections(const QList<AttributeCorrection>& a, const QList<AttributeCorrection>& b);

// First call of a job: every image gets its received file in the job folder and the
// new identifiers are chosen. Every call: when the corrections differ from the
// journal's, the received images are flushed to disk and every image is corrected
// once (one that cannot be stops it); only then does the journal name the new
// corrections, and the archive must take every image again; refused once the archive
// stored any image of the job (fixedCorrections). The viewer then holds the corrected
// images (their pixels still in the received files). Leaves the journal at
// "relabelled" or later. Throws MorvaneError.
void relabelJob(const QString& jobFolder, ImageCollection& images, const QList<AttributeCorrection>& corrections);

// The one driver of a job whose corrections are chosen ("relabelled" or later): takes
// it from wherever its journal stands up to `target`, step by step in the one order
// the steps have (delete the row of the study as retrieved, send the corrected images
// the archive has not stored, have the archive confirm it keeps them all, done). "Studie senden" and the start-up resume both
// finish a job through it; the archive is the one the settings name now, TLS
// included. Each step is idempotent: a row that is gone counts as deleted, an image
// stored is not sent again. A step that fails leaves the journal at what it reached,
// with the failure noted in it, and throws MorvaneError (the audit line of a failed
// send is written first). At "done" the folder is ready to go (removeJobFolder).
void runCorrectionJob(const QString& jobFolder, JobState target = JobState::Done);

// The journal's account of a job for the operator: patient, study date, images,
// and how far it got (German).
QString describeJob(const JobJournal& journal);

} // namespace morvane
