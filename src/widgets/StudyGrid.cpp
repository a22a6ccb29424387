/*
 * Shows a list of studies as a QTableView over a private table model that keeps rows of QVariant
 * cells plus one extra value per row. The public methods count rows and columns from 1 and
 * subtract one before calling the model, which counts from 0. Redraw(false) freezes the model
 * inside one reset so a bulk fill sends no per-row signals, and Redraw(true) ends the reset and
 * gives every column its width and visibility back. Sort orders the rows by the keys in
 * SortSettings with a stable sort: empty values first, dates and times by value, numbers
 * numerically, anything else as locale-aware text.
 */
#include "widgets/StudyGrid.h"
#include "widgets/Fonts.h"
#include "log/MorvaneError.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QHeaderView>
#include <QTime>

#include <algorithm>
#include <numeric>
#include <vector>

namespace morvane {

namespace {

// Gives every displayed cell and the text fallback of the comparison its text: dates, times and
// date-times in fixed day-first formats, any other type by QVariant::toString.
QString shownText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    default:
        return value.toString();
    }
}

// An invalid date, time or date-time and an empty string count as empty, just like a value that
// holds no type; other types are empty only when null.
bool isEmptyValue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QDate:
        return !value.toDate().isValid();
    case QMetaType::QTime:
        return !value.toTime().isValid();
    case QMetaType::QDateTime:
        return !value.toDateTime().isValid();
    case QMetaType::QString:
        return value.toString().isEmpty();
    default:
        return value.isNull();
    }
}

// Only these six types compare numerically; a number stored as a string falls through to the text
// comparison.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

template <typename T>
int threeWay(const T& a, const T& b) {
    // Needs only operator< of T and yields -1, 0 or 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Orders two stored values: dates and times by their value, so that they sort in
// time order, never by the text that is shown; anything empty before anything else.
int compareValues(const QVariant& a, const QVariant& b) {
    const bool aEmpty = isEmptyValue(a);
    const bool bEmpty = isEmptyValue(b);
    if (aEmpty || bEmpty)
        return threeWay(!aEmpty, !bEmpty);
    // The time-order comparison needs both values to be of the same type; a date against a
    // date-time falls through to the text comparison.
    if (a.typeId() == b.typeId()) {
        switch (a.typeId()) {
        case QMetaType::QDate:
            return threeWay(a.toDate(), b.toDate());
        case QMetaType::QTime:
            return threeWay(a.toTime(), b.toTime());
        case QMetaType::QDateTime:
            return threeWay(a.toDateTime(), b.toDateTime());
        default:
            break;
        }
    }
    // Numbers of different types, such as an int and a double, compare by their double values.
    if (isNumber(a) && isNumber(b))
        return threeWay(a.toDouble(), b.toDouble());
    return QString::localeAwareCompare(shownText(a), shownText(b));
}

QFont gridFont() { return tahomaFont(9.75); }

} // namespace

// ---------------------------------------------------------------- SortSettings

void SortSettings::ClearKeys() { keys_.clear(); }

int SortSettings::IndexOf(int column) const {
    for (qsizetype i = 0; i < keys_.size(); ++i)
        if (keys_[i].column == column)
            return static_cast<int>(i) + 1;
    return 0;
}

int SortSettings::KeyCount() const { return static_cast<int>(keys_.size()); }

void SortSettings::SetSortColumn(int position, int column) { keyAt(position).column = column; }
void SortSettings::SetSortOrder(int position, int order) { keyAt(position).order = order; }
void SortSettings::SetSortType(int position, int type) { keyAt(position).type = type; }

// Setting a key at the position after the last one appends it, as the callers set
// the keys one after the other.
SortSettings::Key& SortSettings::keyAt(int position) {
    if (position < 1 || position > keys_.size() + 1)
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Sortierschlüssel %1 der Studienliste existiert nicht.").arg(position));
    if (position == keys_.size() + 1)
        keys_.append(Key{});
    return keys_[position - 1];
}

// ---------------------------------------------------------------- StudyGridModel

// Plain rows of values; the view asks only for what it paints. While frozen (Redraw
// false) the model sits inside one reset, so a bulk fill sends no per-row signals.
class StudyGridModel : public QAbstractTableModel {
public:
    // width -1 leaves the header's default width; tag is only set through SetColumnTag, and
    // sortType is always 0 from AddColumn.
    struct Column {
        QString key;
        QString header;
        QString tag;
        int width = -1;
        bool visible = true;
        int sortType = 0;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns_.size());
    }

    // Display and tooltip both get the shown text, so the tooltip holds the full value of a cell
    // that a narrow column cuts short.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        const QVariant* value = cell(index.row(), index.column());
        return value ? QVariant(shownText(*value)) : QVariant();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Vertical)
            return section + 1;
        if (section < 0 || section >= static_cast<int>(columns_.size()))
            return {};
        return columns_[static_cast<size_t>(section)].header;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Null for a row or column out of range, and also for a row added before the column: addColumn
    // does not lengthen the rows that already exist, so such cells cannot be read or set.
    const QVariant* cell(int row, int column) const {
        if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 ||
            column >= static_cast<int>(columns_.size()))
            return nullptr;
        const auto& values = rows_[static_cast<size_t>(row)].cells;
        return static_cast<size_t>(column) < values.size() ? &values[static_cast<size_t>(column)] : nullptr;
    }

    void addColumn(Column column) {
        const int at = static_cast<int>(columns_.size());
        if (!frozen_)
            beginInsertColumns({}, at, at);
        columns_.push_back(std::move(column));
        if (!frozen_)
            endInsertColumns();
    }

    // The early return avoids a removal of the range 0 to -1 on an empty list.
    void clearRows() {
        if (rows_.empty())
            return;
        // Removing rows (rather than a reset) keeps the header's widths and hidden columns.
        if (!frozen_)
            beginRemoveRows({}, 0, static_cast<int>(rows_.size()) - 1);
        rows_.clear();
        if (!frozen_)
            endRemoveRows();
    }

    int addRow() {
        const int at = static_cast<int>(rows_.size());
        if (!frozen_)
            beginInsertRows({}, at, at);
        // A new row gets one empty value per column that exists now, and an invalid row value.
        rows_.push_back(Row{std::vector<QVariant>(columns_.size()), {}});
        if (!frozen_)
            endInsertRows();
        return at;
    }

    // Throws for a cell that does not exist; outside a freeze only that one cell is reported
    // changed.
    void setCell(int row, int column, const QVariant& value) {
        if (!cell(row, column))
            throw MorvaneError(ErrorNumber::InvalidArgument,
                               QStringLiteral("Zelle (Zeile %1, Spalte %2) der Studienliste existiert nicht.")
                                   .arg(row + 1)
                                   .arg(column + 1));
        rows_[static_cast<size_t>(row)].cells[static_cast<size_t>(column)] = value;
        if (!frozen_) {
            const QModelIndex changed = index(row, column);
            emit dataChanged(changed, changed, {Qt::DisplayRole});
        }
    }

    bool frozen() const { return frozen_; }
    void setFrozen(bool frozen) {
        // The guard keeps beginResetModel and endResetModel paired when the same state is set
        // twice.
        if (frozen == frozen_)
            return;
        frozen_ = frozen;
        if (frozen)
            beginResetModel();
        else
            endResetModel();
    }

    // Stable sort by the keys in order; ties keep their previous order.
    void sortBy(const QList<SortSettings::Key>& keys) {
        // order holds the old row numbers and is sorted in place of the rows themselves; the rows
        // move once afterwards.
        std::vector<int> order(rows_.size());
        std::iota(order.begin(), order.end(), 0);
        const auto before = [&](int a, int b) {
            for (const SortSettings::Key& key : keys) {
                // Keys count columns from 1; a key for a column that does not exist finds no cell
                // and is skipped.
                const int column = key.column - 1;
                const QVariant* va = cell(a, column);
                const QVariant* vb = cell(b, column);
                if (!va || !vb)
                    continue;
                const int result = compareValues(*va, *vb);
                if (result != 0)
                    return key.order == 2 ? result > 0 : result < 0;
            }
            return false;
        };
        // The stable sort keeps rows that tie on every key in their previous order, so sorting by
        // one key after another refines the order.
        std::stable_sort(order.begin(), order.end(), before);

        // The layout signal must come before the rows move, while persistent indexes still point
        // at the old rows.
        if (!frozen_)
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<Row> sorted;
        sorted.reserve(rows_.size());
        // Maps each old row to its new one: order {2, 0, 1} gives newRowOf[2] = 0, newRowOf[0] =
        // 1, newRowOf[1] = 2.
        std::vector<int> newRowOf(rows_.size());
        for (size_t i = 0; i < order.size(); ++i) {
            sorted.push_back(std::move(rows_[static_cast<size_t>(order[i])]));
            newRowOf[static_cast<size_t>(order[i])] = static_cast<int>(i);
        }
        rows_ = std::move(sorted);
        if (!frozen_) {
            // Keep the selection and current row on the same study.
            const QModelIndexList oldIndexes = persistentIndexList();
            QModelIndexList newIndexes;
            newIndexes.reserve(oldIndexes.size());
            for (const QModelIndex& old : oldIndexes)
                newIndexes.append(index(newRowOf[static_cast<size_t>(old.row())], old.column()));
            changePersistentIndexList(oldIndexes, newIndexes);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }

    // What a row carries beyond its cells; invalid for a row that does not exist.
    QVariant rowData(int row) const {
        return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<size_t>(row)].data : QVariant();
    }
    void setRowData(int row, const QVariant& data) {
        if (row < 0 || row >= static_cast<int>(rows_.size()))
            throw MorvaneError(ErrorNumber::InvalidArgument,
                               QStringLiteral("Zeile %1 der Studienliste existiert nicht.").arg(row + 1));
        rows_[static_cast<size_t>(row)].data = data;
    }

    std::vector<Column>& columns() { return columns_; }
    const std::vector<Column>& columns() const { return columns_; }

private:
    struct Row {
        std::vector<QVariant> cells;
        QVariant data;
    };
    std::vector<Column> columns_;
    std::vector<Row> rows_;
    bool frozen_ = false;
};

// ---------------------------------------------------------------- StudyGrid

namespace {
// A negative width keeps the header's current width; the hidden state is set either way.
void applyColumnLayout(QTableView& view, const StudyGridModel::Column& column, int index) {
    if (column.width >= 0)
        view.setColumnWidth(index, column.width);
    view.setColumnHidden(index, !column.visible);
}

} // namespace


StudyGrid::StudyGrid(QWidget* parent) : QTableView(parent), model_(new StudyGridModel(this)) {
    setModel(model_);
    setFont(gridFont());
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    // Rows are picked whole; Tab leaves the list for the next control.
    setTabKeyNavigation(false);
    // The program sorts the rows itself on a header click; the view must not re-sort them.
    setSortingEnabled(false);
    horizontalHeader()->setSortIndicatorShown(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    // A fixed row height spares the view from measuring every row of a long list.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Runs after setFont, so the fixed row height fits the grid's font rather than the default
    // one.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->hide();

    // Both signals count from 1, like the rest of the grid's interface.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int logicalIndex) { emit ColumnClick(logicalIndex + 1); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { emit DblClick(index.row() + 1, index.column() + 1); });
}

StudyGrid::~StudyGrid() = default;

// The two unnamed ints are not used; the column starts with an empty tag and sort type 0.
void StudyGrid::AddColumn(const QString& key, const QString& header, int, int, int width, bool visible) {
    model_->addColumn({key, header, QString(), width, visible, 0});
    // While frozen the header has no section for it yet; Redraw(true) lays it out.
    if (!model_->frozen())
        applyColumnLayout(*this, model_->columns().back(), ColumnCount() - 1);
}

void StudyGrid::ClearRows() { model_->clearRows(); }

// Returns the new row's number counted from 1.
int StudyGrid::AddRow() { return model_->addRow() + 1; }

// The last argument is not used; a cell that does not exist throws through the model.
void StudyGrid::SetCell(int row, int column, const QVariant& value, int) { model_->setCell(row - 1, column - 1, value); }

// Same text as the view shows; empty for a cell that does not exist.
QString StudyGrid::CellText(int row, int column) const {
    const QVariant* value = model_->cell(row - 1, column - 1);
    return value ? shownText(*value) : QString();
}

void StudyGrid::SetRowData(int row, const QVariant& value) { model_->setRowData(row - 1, value); }

QVariant StudyGrid::RowData(int row) const { return model_->rowData(row - 1); }

QVariant StudyGrid::CellValue(int row, int column) const {
    const QVariant* value = model_->cell(row - 1, column - 1);
    return value ? *value : QVariant();
}

// Redraw(false) twice in a row is harmless, because setFrozen ignores an unchanged state; only the
// step from frozen to unfrozen lays the columns out again.
void StudyGrid::Redraw(bool on) {
    const bool wasFrozen = model_->frozen();
    model_->setFrozen(!on);
    if (on && wasFrozen) {
        // The reset cleared the header's sections; give the columns their layout back.
        for (int i = 0; i < ColumnCount(); ++i)
            applyColumnLayout(*this, model_->columns()[static_cast<size_t>(i)], i);
    }
    setUpdatesEnabled(on);
}

// Out of range gives an empty tag, while SetColumnTag throws for the same column.
QString StudyGrid::ColumnTag(int column) const {
    const auto& columns = model_->columns();
    if (column < 1 || column > static_cast<int>(columns.size()))
        return {};
    return columns[static_cast<size_t>(column - 1)].tag;
}

void StudyGrid::SetColumnTag(int column, const QString& tag) {
    auto& columns = model_->columns();
    if (column < 1 || column > static_cast<int>(columns.size()))
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Spalte %1 der Studienliste existiert nicht.").arg(column));
    columns[static_cast<size_t>(column - 1)].tag = tag;
}

int StudyGrid::ColumnSortType(int column) const {
    const auto& columns = model_->columns();
    if (column < 1 || column > static_cast<int>(columns.size()))
        return 0;
    return columns[static_cast<size_t>(column - 1)].sortType;
}

// With no keys nothing compares as before, so the rows keep their order, though the view is still
// told the layout changed.
void StudyGrid::Sort() { model_->sortBy(sortSettings_.keys()); }

int StudyGrid::RowCount() const { return model_->rowCount(); }

int StudyGrid::ColumnCount() const { return model_->columnCount(); }

} // namespace morvane
