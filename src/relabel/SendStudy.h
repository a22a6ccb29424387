#pragma once
#include "retrieval/Retrieval.h"
#include "retrieval/StudyFields.h"

namespace morvane {
class DicomViewer;
class StudyGrid;

// "Studie senden": check the fields, UpdateDB, write the corrections into every
// image, send them all, report success, reset the window and list the studies anew.
// Throws MorvaneError (reported under "frmMain_cmdSend_Click").
void SendStudy(DicomViewer& viewer, StudyGrid& grid, const StudyFields& fields, Retrieval& retrieval);

} // namespace morvane
