#include "retrieval/SortStudies.h"
#include "components/StudyGrid.h"

#include <QApplication>

namespace morvane {
namespace {

constexpr int ascending = 1;
constexpr int descending = 2;
const QString descendingNext = QStringLiteral("DESC");

// The hourglass goes back to the default pointer however the sort ends.
class HourglassWhile {
public:
    HourglassWhile() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~HourglassWhile() { QApplication::restoreOverrideCursor(); }
    HourglassWhile(const HourglassWhile&) = delete;
    HourglassWhile& operator=(const HourglassWhile&) = delete;
};

} // namespace

void SortStudyList(StudyGrid& grid, int column) {
    SortSettings& keys = grid.SortObject();
    keys.ClearKeys();
    const int position = keys.KeyCount() + 1;
    keys.SetSortColumn(position, column);
    // Each column remembers its own next direction, across new queries too.
    const bool sortAscending = grid.ColumnTag(column).isEmpty();
    keys.SetSortOrder(position, sortAscending ? ascending : descending);
    grid.SetColumnTag(column, sortAscending ? descendingNext : QString());
    keys.SetSortType(position, grid.ColumnSortType(column));

    HourglassWhile hourglass;
    grid.Sort();
}

} // namespace morvane
