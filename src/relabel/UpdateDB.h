#pragma once
#include "dicom/Image.h"
#include "retrieval/Retrieval.h"

#include <QList>

namespace morvane {
class DicomViewer;

// New identifiers for every image of the retrieved study (one Study Instance UID,
// one Series Instance UID per original series, one SOP Instance UID per image,
// references between the study's objects rewritten), chosen once per job and kept in
// its journal with the corrections, the received images flushed to disk; then the database row of the
// study as retrieved is deleted. Reports its own failures (under procedure::UpdateDB)
// and never throws; returns false after one, and the caller must then stop.
[[nodiscard]] bool UpdateDB(DicomViewer& viewer, const Retrieval& retrieval, const QList<AttributeCorrection>& corrections);

} // namespace morvane
