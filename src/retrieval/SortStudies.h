#pragma once
namespace morvane {
class StudyGrid;

// A header click: sorts by that column, ascending and descending in turn per column.
void SortStudyList(StudyGrid& grid, int column);

} // namespace morvane
