#pragma once
// The study list: a model holding plain rows of values and a view showing them.
// Cells keep their value (a date stays a QDate), so sorting works on the values and
// never on the text shown. Rows and columns are counted from 1.
#include <QString>
#include <QTableView>
#include <QVariant>
#include <memory>

namespace morvane {

class StudyGridModel;

class SortSettings {
public:
    void ClearKeys();
    int IndexOf(int column) const; // position of the column's key, 0 when it has none
    int KeyCount() const;
    void SetSortColumn(int position, int column);
    void SetSortOrder(int position, int order); // 1 ascending, 2 descending
    void SetSortType(int position, int type);

    struct Key {
        int column = 0;
        int order = 1;
        int type = 0;
    };
    const QList<Key>& keys() const { return keys_; }

private:
    Key& keyAt(int position);
    QList<Key> keys_;
};

class StudyGrid : public QTableView {
    Q_OBJECT
public:
    explicit StudyGrid(QWidget* parent = nullptr);
    ~StudyGrid() override;

    // width -1: the default width; a hidden column still holds and returns values.
    void AddColumn(const QString& key, const QString& header, int, int, int width, bool visible = true);
    void ClearRows();
    int AddRow(); // returns the new row's index
    // QDate shows as dd.MM.yyyy, QTime as HH:mm:ss, everything else as its text.
    void SetCell(int row, int column, const QVariant& value, int = 0);
    QString CellText(int row, int column) const; // empty for a cell that does not exist
    QVariant CellValue(int row, int column) const; // the value as set; invalid for none
    // A value a row carries beyond its cells, not shown; it moves with the row when
    // the list is sorted. Invalid for none.
    void SetRowData(int row, const QVariant& value);
    QVariant RowData(int row) const;
    void Redraw(bool on);
    QString ColumnTag(int column) const;
    void SetColumnTag(int column, const QString& tag);
    int ColumnSortType(int column) const;
    SortSettings& SortObject() { return sortSettings_; }
    void Sort();
    int RowCount() const;
    int ColumnCount() const;

signals:
    void ColumnClick(int column);
    void DblClick(int row, int column);

private:
    StudyGridModel* model_;
    SortSettings sortSettings_;
};

} // namespace morvane
