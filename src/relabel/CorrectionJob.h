#pragma once
// The correction of one retrieved study as a job on disk (its folder in the spool and
// its journal, job/Journal.h). From the moment the study's database row may be
// deleted until the archive has stored every corrected image, the corrected study is
// on disk and each step can run again with the same result: one set of new
// identifiers per job, a row that is already gone counts as deleted, an image already
// stored is not sent again unless its corrections changed.
#include "net/DicomPeer.h"
#include "dicom/Image.h"
#include "job/Journal.h"

#include <QList>
#include <QString>

namespace morvane {

class ImageCollection;

// First call of a job: every image gets its received file in the job folder and the
// new identifiers are chosen. Every call: when the corrections differ from the ones
// the copies hold, the corrected copies are written (from the received files, under
// the journal's identifiers) and flushed to disk, and the archive must take them all
// again. The viewer then holds the corrected copies. Leaves the journal at
// "relabelled" or later. Throws MorvaneError.
void relabelJob(const QString& jobFolder, ImageCollection& images, const QList<AttributeCorrection>& corrections);

// Deletes the row of the study as retrieved (deleting nothing is success); the
// journal is at "row-deleted" or later afterwards. Throws MorvaneError.
void deleteRowOfJob(const QString& jobFolder);

// Sends the corrected copies the archive has not stored yet, notes each image's
// outcome in the journal ("sent") and writes the audit line. On success the journal
// is at "done" and the folder is ready to go (removeJobFolder). Throws MorvaneError
// (StoreIncomplete and the network's errors) after the audit line of the failure.
void sendJob(const QString& jobFolder, const DicomPeer& archive);

// The journal's account of a job for the operator: patient, study date, images,
// and how far it got (German).
QString describeJob(const JobJournal& journal);

} // namespace morvane
