/*
 * Sorts the study grid by the one clicked column, replacing any earlier sort keys, and shows a
 * wait cursor while the grid sorts.
 */
#include "retrieval/SortStudies.h"
#include "widgets/StudyGrid.h"
#include "widgets/WaitCursor.h"

namespace morvane {
namespace {

constexpr int ascending = 1;
constexpr int descending = 2;
const QString descendingNext = QStringLiteral("DESC");

} // namespace

void SortStudyList(StudyGrid& grid, int column) {
    SortSettings& keys = grid.SortObject();
    keys.ClearKeys();
    const int position = keys.KeyCount() + 1;
    keys.SetSortColumn(position, column);
    // Each column remembers its own next direction, across new queries too.
    const bool sortAscending = grid.ColumnTag(column).isEmpty();
    keys.SetSortOrder(position, sortAscending ? ascending : descending);
    // The tag flips on each click: an empty tag sorts ascending and stores DESC, and DESC sorts
    // descending and clears it, so a third click ascends again.
    grid.SetColumnTag(column, sortAscending ? descendingNext : QString());
    keys.SetSortType(position, grid.ColumnSortType(column));

    WaitCursor hourglass;
    grid.Sort();
}

} // namespace morvane
