/*
 * Builds the patient search dialog: a search box with its Suchen button, a seven-column match
 * list, a notice line, and Übernehmen and Abbrechen. Suchen hands the text to SearchPatients,
 * shows the returned matches in order and puts its notice under the list. matches_ keeps the
 * results in the order of the list rows, so a row index picks the match. Übernehmen, or a double
 * click on a row, passes the current match and the main window's fields to TakePatient and accepts
 * the dialog.
 */
#include "app/frmPatientSearch.h"
#include "app/Widgets.h"
#include "widgets/Fonts.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"
#include "retrieval/PatientSearch.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>

namespace morvane {

namespace {

struct MatchColumn {
    const char* header;
    // Widths in pixels, not twips; the last column stretches over whatever space is left.
    int width; // pixels
};

const MatchColumn matchColumns[] = {{"Name", 130},       {"Vorname", 110},    {"Patienten ID", 100},
                                    {"Geburtsdatum", 95}, {"Geschlecht", 80}, {"Geplante Untersuchung", 150},
                                    {"Termin", 55}};

// Cells in the order of matchColumns; Termin stays empty unless the match comes from the worklist.
QStringList cellsOf(const PatientMatch& match) {
    // Name parts are separated by '^': "A^B^C" gives "A" as Name and "B" as Vorname, dropping "C",
    // and "A" alone gives an empty Vorname, since value() returns an empty string for a missing
    // part.
    const QStringList name = match.patientName.split(QLatin1Char('^'));
    return {name.value(0),
            name.value(1),
            match.patientId,
            matchDate(match.birthDate),
            match.sex,
            match.scheduledProcedure,
            match.fromWorklist ? matchTime(match.scheduledTime) : QString()};
}

} // namespace

frmPatientSearch::frmPatientSearch(QWidget* owner, const StudyFields& fields)
    : QDialog(owner, dialogFlags()), fields_(fields) {
    setObjectName(QStringLiteral("frmPatientSearch"));
    setWindowTitle(QStringLiteral("Patient suchen"));
    setFont(windowFont());
    setFixedSize(twipsSize(*this, 11400, 7320));

    lblSearch_ = makeLabel(this, "lblSearch", QStringLiteral("Name oder Patienten ID:"));
    placeAt(*lblSearch_, 120, 120, 5000, 375);
    txtSearch_ = make<QLineEdit>(this, "txtSearch");
    placeAt(*txtSearch_, 120, 480, 8400, 405);
    txtSearch_->setMaxLength(maxSearchTextLength);
    cmdSearch_ = makeButton(this, "cmdSearch", QStringLiteral("Suchen"));
    placeAt(*cmdSearch_, 8640, 435, 2640, 495);
    // Enter in the search field searches.
    cmdSearch_->setDefault(true);
    buildMatchList();
    lblNotice_ = makeLabel(this, "lblNotice", QString());
    placeAt(*lblNotice_, 120, 6660, 6000, 375);
    cmdTake_ = makeButton(this, "cmdTake", QStringLiteral("Übernehmen"));
    placeAt(*cmdTake_, 6480, 6600, 2280, 495);
    // Disabled until the selection handler below sees a selected row.
    cmdTake_->setEnabled(false);
    cmdCancel_ = makeButton(this, "cmdCancel", QStringLiteral("Abbrechen"));
    placeAt(*cmdCancel_, 8880, 6600, 2400, 495);

    QWidget::setTabOrder(txtSearch_, cmdSearch_);
    QWidget::setTabOrder(cmdSearch_, lstMatches_);
    QWidget::setTabOrder(lstMatches_, cmdTake_);
    QWidget::setTabOrder(cmdTake_, cmdCancel_);
    txtSearch_->setFocus();

    connect(cmdSearch_, &QPushButton::clicked, this, &frmPatientSearch::cmdSearch_Click);
    connect(cmdTake_, &QPushButton::clicked, this, &frmPatientSearch::cmdTake_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmPatientSearch::cmdCancel_Click);
    // The clicked item and column are not passed on; cmdTake_Click reads the list's current item
    // instead.
    connect(lstMatches_, &QTreeWidget::itemDoubleClicked, this, &frmPatientSearch::cmdTake_Click);
    connect(lstMatches_, &QTreeWidget::itemSelectionChanged, this,
            [this] { cmdTake_->setEnabled(!lstMatches_->selectedItems().isEmpty()); });
}

frmPatientSearch::~frmPatientSearch() = default;

void frmPatientSearch::buildMatchList() {
    lstMatches_ = make<QTreeWidget>(this, "lstMatches");
    placeAt(*lstMatches_, 120, 1080, 11160, 5400);
    // The list uses 9.75 pt, smaller than the dialog's 12 pt font.
    lstMatches_->setFont(tahomaFont(9.75));
    lstMatches_->setRootIsDecorated(false);
    lstMatches_->setUniformRowHeights(true);
    lstMatches_->setSelectionMode(QAbstractItemView::SingleSelection);
    lstMatches_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QStringList headers;
    for (const MatchColumn& column : matchColumns)
        headers << QString::fromUtf8(column.header);
    lstMatches_->setHeaderLabels(headers);
    for (int i = 0; i < int(std::size(matchColumns)); ++i)
        lstMatches_->setColumnWidth(i, matchColumns[i].width);
    lstMatches_->header()->setStretchLastSection(true);
}

void frmPatientSearch::showMatches(std::vector<PatientMatch> matches) {
    // Clears the rows before matches_ is replaced, and builds the new rows from matches_ itself,
    // so row i always shows matches_[i].
    lstMatches_->clear();
    matches_ = std::move(matches);
    QList<QTreeWidgetItem*> items;
    for (const PatientMatch& match : matches_)
        items << new QTreeWidgetItem(cellsOf(match));
    lstMatches_->addTopLevelItems(items);
    // Making the first row current also selects it, which enables Übernehmen; an empty result
    // leaves nothing selected and the button disabled.
    if (!items.isEmpty())
        lstMatches_->setCurrentItem(items.front());
}

void frmPatientSearch::cmdSearch_Click() {
    runReported(procedure::frmPatientSearch_cmdSearch_Click, [this] {
        PatientSearchResult result = SearchPatients(txtSearch_->text());
        showMatches(std::move(result.matches));
        lblNotice_->setText(result.notice);
    });
}

void frmPatientSearch::cmdTake_Click() {
    runReported(procedure::frmPatientSearch_cmdTake_Click, [this] {
        // indexOfTopLevelItem gives -1 when no item is current; that and any row past the end of
        // matches_ end the handler without taking anything.
        const int row = lstMatches_->indexOfTopLevelItem(lstMatches_->currentItem());
        if (row < 0 || row >= int(matches_.size()))
            return;
        TakePatient(matches_[std::size_t(row)], fields_);
        // Reached only after TakePatient has returned; if it throws, the dialog stays open.
        accept();
    });
}

void frmPatientSearch::cmdCancel_Click() {
    runReported(procedure::frmPatientSearch_cmdCancel_Click, [this] { reject(); });
}

} // namespace morvane
