#pragma once
#include "retrieval/Retrieval.h"
#include "retrieval/StudyFields.h"

namespace morvane {
class StudyGrid;
class DicomViewer;
class StudyReception;

// A double click on a row: drop the previous images, listen on LocalPort for that
// study and ask the archive to move it here. A failed retrieval leaves neither images
// nor fields of the study behind. Throws MorvaneError.
void RetrieveStudy(StudyGrid& grid, DicomViewer& viewer, StudyReception& reception, int row, Retrieval& retrieval, const StudyFields& fields);

} // namespace morvane
