#pragma once
// The study list's one layout: which column holds what, its key, header and width.
// The main window creates the columns from it, the query fills them by it, the
// retrieval reads the study's UID by it.
#include <array>

namespace morvane {
class StudyGrid;

namespace studyColumn {
inline constexpr int StudyUID = 1; // hidden: what a double click retrieves
inline constexpr int PatientName = 2;
inline constexpr int PatientID = 3;
inline constexpr int BirthDate = 4;
inline constexpr int StudyDate = 5;
inline constexpr int StudyTime = 6;
} // namespace studyColumn

struct StudyListColumn {
    int index;
    const char* key;
    const char* header; // UTF-8
    int width;          // pixels; -1 for the grid's default width
    bool visible;
};

inline constexpr std::array<StudyListColumn, 6> studyListColumns{{
    {studyColumn::StudyUID, "COLUMN1", "StudyUID", -1, false},
    {studyColumn::PatientName, "COLUMN2", "Patientenname", 120, true},
    {studyColumn::PatientID, "COLUMN3", "Patienten ID", 100, true},
    {studyColumn::BirthDate, "COLUMN4", "Geburtsdatum", 95, true},
    {studyColumn::StudyDate, "COLUMN5", "Studiendatum", 95, true},
    {studyColumn::StudyTime, "COLUMN6", "Studienzeit", 90, true},
}};

// Creates the six columns, in order, on an empty grid.
void addStudyListColumns(StudyGrid& grid);

} // namespace morvane
