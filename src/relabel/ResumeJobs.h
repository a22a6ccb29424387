#pragma once
namespace morvane {
class StudyGrid;

// At start-up, before anything else: every job in the spool that got past "received"
// and is not done is put to the operator (which study, how far it got). "Ja" finishes
// it from where its journal stands, with the send's progress and success box; "Nein"
// keeps it for the next start. A job that never got past "received" changed nothing
// and is removed. Reports its own failures under procedure::frmMain_ResumeJob.
void ResumeUnfinishedJobs(StudyGrid& grid);

} // namespace morvane
