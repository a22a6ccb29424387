// The study grid as a real widget on the offscreen platform: columns, cells, bulk
// filling, sorting by stored values, and the two events driven by real mouse input.
#include "widgets/StudyGrid.h"
#include "fixtures/GridClicks.h"
#include "log/MorvaneError.h"
#include "retrieval/StudyListColumns.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QTime>

#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

// Appends a row and fills the UID, name, date and time cells. Date and time default to an invalid
// QVariant, so rows added without them hold empty cells. The returned number comes from AddRow and
// is one-based, as the later tests show.
int addStudy(StudyGrid& grid, const QString& uid, const QVariant& name, const QVariant& date = {},
             const QVariant& time = {}) {
    const int row = grid.AddRow();
    grid.SetCell(row, studyColumn::StudyUID, uid);
    grid.SetCell(row, studyColumn::PatientName, name);
    grid.SetCell(row, studyColumn::StudyDate, date);
    grid.SetCell(row, studyColumn::StudyTime, time);
    return row;
}

// Replaces all sort keys with the given (column, order) pairs at positions 1, 2 and so on, then
// sorts. Order 1 is ascending and 2 descending, as the date cases below show. Each key's sort type
// is copied from the grid's setting for that column.
void sortBy(StudyGrid& grid, const std::vector<std::pair<int, int>>& keys) {
    grid.SortObject().ClearKeys();
    int position = 1;
    for (const auto& [col, order] : keys) {
        grid.SortObject().SetSortColumn(position, col);
        grid.SortObject().SetSortOrder(position, order);
        grid.SortObject().SetSortType(position, grid.ColumnSortType(col));
        ++position;
    }
    grid.Sort();
}

// CellText numbers rows and columns from 1, while the view's sections start at 0. CellText(1, 1)
// therefore reads the hidden section 0, which holds the UID. Section 1 is the patient name.
TEST(StudyGrid, HiddenColumnStillHoldsValuesAndColumnsHaveTheirWidths) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("1.2.3.4"), QStringLiteral("Muster^Max"));

    EXPECT_EQ(grid.ColumnCount(), 6);
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_EQ(grid.CellText(1, 1), QStringLiteral("1.2.3.4"));
    const std::vector<std::pair<int, int>> widths = {{1, 120}, {2, 100}, {3, 95}, {4, 95}, {5, 90}};
    for (const auto& [section, width] : widths) {
        EXPECT_FALSE(grid.isColumnHidden(section)) << section;
        EXPECT_EQ(grid.columnWidth(section), width) << section;
    }
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Patientenname"));
}

// The grid's column 4 is model column 3, and grid row n is model row n - 1. Dates show as
// dd.MM.yyyy and times as HH:mm:ss. Text passes through unchanged, and a null variant or an
// invalid date shows as empty.
TEST(StudyGrid, CellsShowDatesAndTimesInGermanFormat) {
    StudyGrid grid;
    addStudyListColumns(grid);
    const struct {
        QVariant value;
        QString shown;
    } cases[] = {
        {QDate(2024, 3, 7), QStringLiteral("07.03.2024")},
        {QTime(8, 5, 9), QStringLiteral("08:05:09")},
        {QStringLiteral("Müller^Jörg"), QStringLiteral("Müller^Jörg")},
        {QVariant(), QString()},
        {QDate(), QString()},
    };
    for (const auto& c : cases) {
        const int row = grid.AddRow();
        grid.SetCell(row, 4, c.value);
        EXPECT_EQ(grid.CellText(row, 4), c.shown) << c.shown.toStdString();
        EXPECT_EQ(grid.model()->index(row - 1, 3).data().toString(), c.shown);
    }
}

// Each pair misses the grid in a different way. Row 0 and column 0 are below the one-based range,
// row 2 is past the single row, and -1 is negative. Column 7 is past the six columns, and 100000
// is far past the end. Reads give an empty string, and writes throw MorvaneError.
TEST(StudyGrid, MissingCellsReadAsEmptyAndCannotBeWritten) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("1.2"), QStringLiteral("A"));
    const std::pair<int, int> missing[] = {{0, 1}, {2, 1}, {-1, 2}, {1, 0}, {1, 7}, {100000, 3}};
    for (const auto& [row, col] : missing) {
        EXPECT_EQ(grid.CellText(row, col), QString()) << row << "," << col;
        EXPECT_THROW(grid.SetCell(row, col, QStringLiteral("x")), MorvaneError) << row << "," << col;
    }
    EXPECT_EQ(grid.ColumnTag(0), QString());
    EXPECT_EQ(grid.ColumnTag(7), QString());
}

// Column tags belong to the columns, not the rows, so ClearRows keeps them. Row numbering
// restarts, so the next AddRow returns 1.
TEST(StudyGrid, ColumnTagsSurviveClearRows) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("1.2"), QStringLiteral("A"));
    EXPECT_EQ(grid.ColumnTag(5), QString());
    grid.SetColumnTag(5, QStringLiteral("asc"));
    grid.ClearRows();
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(grid.ColumnTag(5), QStringLiteral("asc"));
    EXPECT_EQ(grid.ColumnSortType(5), 0);
    EXPECT_EQ(grid.AddRow(), 1);
}

// The spies start after the first row, so only signals from the bulk fill are counted. ClearRows
// drops that "old" row, so row 100000 holds i = 99999. Dates cycle through 1000 days from
// 2020-01-01.
TEST(StudyGrid, FillsHundredThousandRowsWithoutPerRowSignals) {
    StudyGrid grid;
    addStudyListColumns(grid);
    grid.resize(505, 609);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    addStudy(grid, QStringLiteral("old"), QStringLiteral("Alt"));

    QSignalSpy inserted(grid.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(grid.model(), &QAbstractItemModel::dataChanged);
    // While updates are off, neither adding rows nor setting cells may emit rowsInserted or
    // dataChanged. The model's row count must still match once updates are turned back on.
    grid.Redraw(false);
    EXPECT_FALSE(grid.updatesEnabled());
    grid.ClearRows();
    const QDate first(2020, 1, 1);
    for (int i = 0; i < 100000; ++i) {
        const int row = grid.AddRow();
        grid.SetCell(row, 1, QStringLiteral("1.2.%1").arg(i));
        grid.SetCell(row, 2, QStringLiteral("Patient %1").arg(i));
        grid.SetCell(row, 5, first.addDays(i % 1000));
    }
    grid.Redraw(true);

    EXPECT_TRUE(grid.updatesEnabled());
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(grid.RowCount(), 100000);
    EXPECT_EQ(grid.model()->rowCount(), 100000);
    EXPECT_EQ(grid.CellText(100000, 1), QStringLiteral("1.2.99999"));
    EXPECT_EQ(grid.CellText(1, 2), QStringLiteral("Patient 0"));
    // The bulk fill must not lose the column layout.
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_EQ(grid.columnWidth(1), 120);
    EXPECT_EQ(grid.columnWidth(5), 90);
}

// Traced: ascending dates put the empty row first, then 2022-01-31, 2023-12-01 and the two
// 2024-01-15 rows. The tied rows keep insertion order (a before b) in both directions. Times
// ascending give empty, 09:05, 10:00, 14:30, 23:00.
TEST(StudyGrid, SortsDatesAndTimesInTimeOrder) {
    struct Case {
        const char* name;
        int column;
        int order;
        QStringList expectedUids;
    };
    const Case cases[] = {
        // As text "dd.MM.yyyy" would put 01.12.2023 first and 31.01.2022 last.
        {"date ascending", 5, 1, {"empty", "d2022", "d2023", "d2024a", "d2024b"}},
        {"date descending", 5, 2, {"d2024a", "d2024b", "d2023", "d2022", "empty"}},
        {"time ascending", 6, 1, {"empty", "d2023", "d2024b", "d2022", "d2024a"}},
        {"name ascending", 2, 1, {"d2022", "d2024a", "empty", "d2024b", "d2023"}},
    };
    // A fresh grid for each case, so every sort starts from insertion order rather than from the
    // previous case's result.
    for (const Case& c : cases) {
        StudyGrid grid;
        addStudyListColumns(grid);
        addStudy(grid, QStringLiteral("d2024a"), QStringLiteral("Bauer"), QDate(2024, 1, 15), QTime(23, 0, 0));
        addStudy(grid, QStringLiteral("d2022"), QStringLiteral("Adler"), QDate(2022, 1, 31), QTime(14, 30, 0));
        addStudy(grid, QStringLiteral("empty"), QStringLiteral("Ostermann"), QVariant(), QVariant());
        addStudy(grid, QStringLiteral("d2023"), QStringLiteral("Zander"), QDate(2023, 12, 1), QTime(9, 5, 0));
        addStudy(grid, QStringLiteral("d2024b"), QStringLiteral("Pohl"), QDate(2024, 1, 15), QTime(10, 0, 0));
        sortBy(grid, {{c.column, c.order}});
        EXPECT_EQ(columnTexts(grid, 1), c.expectedUids) << c.name;
    }
}

// Date descending puts the 2024 rows 1, 2, 4 first in insertion order, proving stability, then row
// 3. Adding name ascending as the second key reorders them to A, A, B, giving 2, 4, 1, 3.
TEST(StudyGrid, SortIsStableAndFollowsSeveralKeys) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("1"), QStringLiteral("B"), QDate(2024, 5, 1));
    addStudy(grid, QStringLiteral("2"), QStringLiteral("A"), QDate(2024, 5, 1));
    addStudy(grid, QStringLiteral("3"), QStringLiteral("B"), QDate(2023, 5, 1));
    addStudy(grid, QStringLiteral("4"), QStringLiteral("A"), QDate(2024, 5, 1));

    sortBy(grid, {{5, 2}});
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"1", "2", "4", "3"}));
    sortBy(grid, {{5, 2}, {2, 1}});
    EXPECT_EQ(columnTexts(grid, 1), (QStringList{"2", "4", "1", "3"}));
    EXPECT_EQ(grid.SortObject().KeyCount(), 2);
    // IndexOf gives a column's key position: 2 for the name column. It gives 0 for a column that
    // is not a sort key.
    EXPECT_EQ(grid.SortObject().IndexOf(2), 2);
    EXPECT_EQ(grid.SortObject().IndexOf(3), 0);
}

TEST(StudyGrid, SortKeepsTheSelectedStudySelected) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("late"), QStringLiteral("B"), QDate(2024, 5, 2));
    addStudy(grid, QStringLiteral("early"), QStringLiteral("A"), QDate(2024, 5, 1));
    // View row 0 is "late". Ascending date order moves it to the second row, and the selection
    // must follow it there.
    grid.selectRow(0);
    sortBy(grid, {{5, 1}});
    const QModelIndexList selected = grid.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The +1 turns the model's zero-based row into CellText's one-based row.
    EXPECT_EQ(grid.CellText(selected.first().row() + 1, 1), QStringLiteral("late"));
}

TEST(StudyGrid, HeaderClickReportsTheColumnAndDoesNotSortByItself) {
    StudyGrid grid;
    addStudyListColumns(grid);
    addStudy(grid, QStringLiteral("z"), QStringLiteral("Zander"));
    addStudy(grid, QStringLiteral("a"), QStringLiteral("Adler"));
    grid.resize(505, 300);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy clicks(&grid, &StudyGrid::ColumnClick);

    // The signal carries column 2 for the name. The rows stay in insertion order because the grid
    // sorts only through Sort(), since its built-in sorting is off.
    clickHeader(grid, studyColumn::PatientName);

    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.first().at(0).toInt(), 2);
    EXPECT_EQ(columnTexts(grid, 2), (QStringList{"Zander", "Adler"}));
}

TEST(StudyGrid, DoubleClickReportsRowAndColumn) {
    StudyGrid grid;
    addStudyListColumns(grid);
    for (const char* name : {"Adler", "Bauer", "Conrad"})
        addStudy(grid, QString::fromLatin1(name), QString::fromLatin1(name));
    grid.resize(505, 300);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy doubleClicks(&grid, &StudyGrid::DblClick);

    // The signal's row and column must equal the numbers given to the fixture.
    doubleClickCell(grid, 3, 3);

    ASSERT_EQ(doubleClicks.count(), 1);
    EXPECT_EQ(doubleClicks.first().at(0).toInt(), 3);
    EXPECT_EQ(doubleClicks.first().at(1).toInt(), 3);
}

// Checked on a grid with no columns added, so these are the grid's own defaults: whole-row
// selection, visible grid lines, built-in sorting off, Tahoma as first font family, 9.75 points.
TEST(StudyGrid, SelectsWholeRowsAndAsksForTahoma) {
    StudyGrid grid;
    EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(grid.showGrid());
    EXPECT_FALSE(grid.isSortingEnabled());
    EXPECT_EQ(grid.font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_DOUBLE_EQ(grid.font().pointSizeF(), 9.75);
}

} // namespace
