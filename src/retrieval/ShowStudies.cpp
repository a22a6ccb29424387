#include "retrieval/ShowStudies.h"
#include "widgets/GuardedWait.h"
#include "net/RemoteQuery.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/DicomDates.h"
#include "retrieval/StudyListColumns.h"

#include <array>
#include <vector>

namespace morvane {
namespace {

// The cells of one row, in the order of studyListColumns, and the number of images
// the archive says it holds of the study (invalid when it did not say).
struct StudyRow {
    std::array<QVariant, studyListColumns.size()> cells;
    QVariant images;
};

void fillTodaysUltrasoundKeys(Image& identifier) {
    Attributes keys = identifier.GetAttributes();
    keys.SetAttribute(tag::Modality, QStringLiteral("US"));
    keys.SetAttribute(tag::StudyDate, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    keys.SetAttribute(tag::QueryRetrieveLevel, QStringLiteral("STUDY"));
}

// Archives may leave out a display key they hold nothing for: its cell stays empty.
QString valueOrEmpty(const Image& result, DicomTag tag) {
    return result.HasAttribute(tag) ? result.GetAttribute(tag).Value : QString();
}

QVariant imagesInStudy(const Image& result) {
    bool isNumber = false;
    const int images = valueOrEmpty(result, tag::NumberOfStudyRelatedInstances).trimmed().toInt(&isNumber);
    return isNumber && images >= 0 ? QVariant(images) : QVariant();
}

StudyRow rowOf(Image& result) {
    return {{result.StudyInstanceUID(), result.PatientName().replace(QLatin1Char('^'), QLatin1Char(' ')), result.PatientID(),
             dateCell(result.PatientBirthDate()), dateCell(valueOrEmpty(result, tag::StudyDate)),
             timeCell(valueOrEmpty(result, tag::StudyTime))},
            imagesInStudy(result)};
}

// Turns every answer into a row before the list is touched. An answer without a Study
// Instance UID could never be retrieved, so it is left out of the list.
std::vector<StudyRow> rowsOf(std::vector<Image>& results) {
    std::vector<StudyRow> rows;
    rows.reserve(results.size());
    for (Image& result : results) {
        if (result.StudyInstanceUID().trimmed().isEmpty()) {
            debugLine(QStringLiteral("Study without Study Instance UID left out of the list"));
            continue;
        }
        rows.push_back(rowOf(result));
    }
    return rows;
}

// Repainting comes back on however the fill ends.
class RedrawOff {
public:
    explicit RedrawOff(StudyGrid& grid) : grid_(grid) { grid_.Redraw(false); }
    ~RedrawOff() { grid_.Redraw(true); }
    RedrawOff(const RedrawOff&) = delete;
    RedrawOff& operator=(const RedrawOff&) = delete;

private:
    StudyGrid& grid_;
};

void fillList(StudyGrid& grid, const std::vector<StudyRow>& rows) {
    RedrawOff redrawOff(grid);
    debugLine(QStringLiteral("Fill Study List"));
    for (const StudyRow& values : rows) {
        const int row = grid.AddRow();
        for (const StudyListColumn& column : studyListColumns)
            grid.SetCell(row, column.index, values.cells[static_cast<size_t>(column.index - 1)], 0);
        grid.SetRowData(row, values.images);
    }
}

} // namespace

void ShowStudies(StudyGrid& grid) {
    RemoteQuery query = archiveQueryFromSettings();
    Image& identifier = query.GetQueryDataSet();
    fillTodaysUltrasoundKeys(identifier);
    debugLine(QStringLiteral("Start Getting studies"));
    std::vector<Image> results;
    guardedWait(QStringLiteral("Studien werden gesucht …"),
                [&](const Progress&) { results = query.ExecuteFind(identifier); });
    const std::vector<StudyRow> rows = rowsOf(results);

    grid.ClearRows();
    if (rows.empty()) {
        grid.AddRow();
        grid.SetCell(1, studyColumn::PatientName, QString::fromLatin1(placeholderText), 0);
        return;
    }
    fillList(grid, rows);
}

} // namespace morvane
