/*
 * Adds one grid column per entry of studyListColumns, in table order, with its key, header, width
 * and visibility.
 */
#include "widgets/StudyGrid.h"
#include "retrieval/StudyListColumns.h"

namespace morvane {

void addStudyListColumns(StudyGrid& grid) {
    for (const StudyListColumn& column : studyListColumns)
        grid.AddColumn(QString::fromLatin1(column.key), QString::fromUtf8(column.header), 0, -1, column.width, column.visible);
}

} // namespace morvane
