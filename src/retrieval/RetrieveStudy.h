#pragma once
#include "retrieval/Retrieval.h"

namespace morvane {
class StudyGrid;
class DicomViewer;

// A double click on a row: drop the previous images, listen on LocalPort for that
// study and ask the archive to move it here. Throws MorvaneError.
void RetrieveStudy(StudyGrid& grid, DicomViewer& viewer, int row, Retrieval& retrieval);

} // namespace morvane
