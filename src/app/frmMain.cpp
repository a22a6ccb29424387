/*
 * Builds the main window: a fixed-size client area holding the study grid, a group of patient and
 * study fields, the viewer with its reception object and two buttons, plus the Datei and Ansicht
 * menus. The constructor lays everything out in twips, sets the tab order, centres the window and
 * connects the handlers. Only then does it try to take the program folder lock, and without it the
 * constructor shows the refusal and stops before settings are loaded or jobs resumed. Most
 * handlers wrap one call into the retrieval, relabel or dialog code in runReported, passing the
 * grid, viewer, reception, the shared retrieval_ and a fresh StudyFields bundle.
 */
#include "app/frmMain.h"
#include "app/Look.h"
#include "app/Widgets.h"
#include "app/frmAuthentification.h"
#include "app/frmPatientSearch.h"
#include "widgets/DicomViewer.h"
#include "widgets/FieldChangeMarks.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "config/Version.h"
#include "log/ErrorReport.h"
#include "log/MessageBox.h"
#include "log/Procedures.h"
#include "relabel/ResumeJobs.h"
#include "relabel/SendStudy.h"
#include "retrieval/ImageReception.h"
#include "retrieval/StudyReception.h"
#include "retrieval/RetrieveStudy.h"
#include "retrieval/ShowStudies.h"
#include "retrieval/SortStudies.h"
#include "retrieval/StudyListColumns.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

namespace morvane {

// Minimize and close buttons but no maximize button, as the client area below has a fixed size.
frmMain::frmMain(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Morvane"));
    setFont(windowFont());

    auto* client = make<QWidget>(this, "clientArea");
    // 15870 × 11130 twips, 1058 × 742 pixels at 96 dpi; the menu bar comes on top of this.
    client->setFixedSize(twipsSize(*client, 15870, 11130));
    setCentralWidget(client);

    gridView_ = make<StudyGrid>(client, "gridView");
    placeAt(*gridView_, 360, 360, 7575, 9135);
    // The fields must exist before watchForChanges registers them and before applyTabOrder and
    // fields() use their pointers.
    buildStudyInformation();
    watchForChanges();
    dcmViewer_ = make<DicomViewer>(client, "dcmViewer");
    placeAt(*dcmViewer_, 8160, 3960, 7575, 6615);
    // Parented to the window, which deletes it; it takes the viewer, so the viewer is made first.
    reception_ = new StudyReception(*dcmViewer_, this);
    cmdSend_ = makeButton(client, "cmdSend", QStringLiteral("Studie senden"));
    placeAt(*cmdSend_, 5160, 9840, 2775, 735);
    cmdShowStudies_ = makeButton(client, "cmdShowStudies", QStringLiteral("Aktuelle Studien anzeigen"));
    placeAt(*cmdShowStudies_, 360, 9840, 2775, 735);

    buildMenus();
    applyTabOrder();
    // The client area has a fixed size, and with it the window.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Sizes the window to the client area plus the menu bar before centreOnScreen measures its
    // frame.
    adjustSize();
    centreOnScreen(*this);

    // Handlers are connected even when the lock fails below; the window is then not shown, and
    // openMainWindow returns null, which destroys it.
    connectHandlers();
    // Before anything else: nothing of the spool is touched before the folder is this
    // program's alone, and an account that may not write there learns why at once.
    if (const QString refusal = folderLock_.tryToHold(); !refusal.isEmpty()) {
        // Shown with the version caption as title. Returning here leaves the settings unloaded,
        // the sex choices empty and unfinished jobs untouched, and holdsProgramFolder then answers
        // false.
        ShowMessage({versionCaption(), refusal, MessageIcon::Critical});
        return;
    }
    frmMain_Form_Load();
    // A correction that a crash or a closed window left unfinished comes first.
    ResumeUnfinishedJobs(*gridView_);
}

// Answers for the single attempt made in the constructor.
bool frmMain::holdsProgramFolder() const { return folderLock_.isHeld(); }

frmMain::~frmMain() = default;

void frmMain::buildStudyInformation() {
    QWidget* client = centralWidget();
    fraStudyInformation_ = make<QGroupBox>(client, "fraStudyInformation");
    fraStudyInformation_->setTitle(QStringLiteral("Studien Informationen:"));
    placeAt(*fraStudyInformation_, 8160, 240, 7575, 3495);
    QWidget* frame = fraStudyInformation_;

    lblStudyDate_ = makeLabel(frame, "lblStudyDate", QStringLiteral("Studiendatum:"));
    placeAt(*lblStudyDate_, 120, 360, 1695, 255);
    txtStudyDate_ = make<QLineEdit>(frame, "txtStudyDate");
    placeAt(*txtStudyDate_, 120, 720, 1575, 405);
    lblPatientID_ = makeLabel(frame, "lblPatientID", QStringLiteral("Patienten ID:"));
    placeAt(*lblPatientID_, 2160, 360, 1575, 255);
    txtPatientID_ = make<QLineEdit>(frame, "txtPatientID");
    placeAt(*txtPatientID_, 2160, 720, 1935, 405);
    lblDOB_ = makeLabel(frame, "lblDOB", QStringLiteral("Geburtstag:"));
    placeAt(*lblDOB_, 4560, 360, 1815, 375);
    dtpDOB_ = make<NullableDateEdit>(frame, "dtpDOB");
    placeAt(*dtpDOB_, 4560, 720, 1935, 375);
    dtpDOB_->SetValue(QDate(2015, 4, 14));
    lblSurName_ = makeLabel(frame, "lblSurName", QStringLiteral("Name:"));
    placeAt(*lblSurName_, 120, 1440, 855, 255);
    lblName_ = makeLabel(frame, "lblName", QStringLiteral("Vorname:"));
    placeAt(*lblName_, 3120, 1440, 1215, 255);
    lblSex_ = makeLabel(frame, "lblSex", QStringLiteral("Geschlecht:"));
    placeAt(*lblSex_, 6120, 1440, 1335, 255);
    txtSurName_ = make<QLineEdit>(frame, "txtSurName");
    placeAt(*txtSurName_, 120, 1800, 2775, 405);
    txtName_ = make<QLineEdit>(frame, "txtName");
    placeAt(*txtName_, 3120, 1800, 2775, 405);

    cboSex_ = make<QComboBox>(frame, "cboSex");
    cboSex_->setEditable(true);
    // The field keeps exactly what is typed or received: no completion to an item,
    // and typed text does not become a new item.
    cboSex_->setCompleter(nullptr);
    cboSex_->setInsertPolicy(QComboBox::NoInsert);
    placeAt(*cboSex_, 6120, 1800, 735, 405);

    lblDescription_ = makeLabel(frame, "lblDescription", QStringLiteral("Studienbeschreibung:"));
    placeAt(*lblDescription_, 120, 2520, 2535, 375);
    txtDescription_ = make<QLineEdit>(frame, "txtDescription");
    placeAt(*txtDescription_, 120, 2880, 4935, 405);
}

void frmMain::watchForChanges() {
    changeMarks_ = new FieldChangeMarks(this);
    // The five line edits of the group first, then the date field and the sex box, which are not
    // line edits.
    for (QLineEdit* field : {txtStudyDate_, txtPatientID_, txtSurName_, txtName_, txtDescription_})
        changeMarks_->watch(*field);
    changeMarks_->watch(*dtpDOB_);
    changeMarks_->watch(*cboSex_);
}

void frmMain::buildMenus() {
    QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("Datei"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuClose_ = mnuFile->addAction(QStringLiteral("Schließen"));
    mnuClose_->setObjectName(QStringLiteral("mnuClose"));
    QMenu* mnuView = menuBar()->addMenu(QStringLiteral("Ansicht"));
    mnuView->setObjectName(QStringLiteral("mnuView"));
    mnuSettings_ = mnuView->addAction(QStringLiteral("Einstellungen"));
    mnuSettings_->setObjectName(QStringLiteral("mnuSettings"));
    mnuPatientSearch_ = mnuView->addAction(QStringLiteral("Patient suchen …"));
    mnuPatientSearch_->setObjectName(QStringLiteral("mnuPatientSearch"));
    // Ctrl+F opens the patient search without going through the menu.
    mnuPatientSearch_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
}

void frmMain::applyTabOrder() {
    const QList<QWidget*> order{gridView_, txtStudyDate_, txtPatientID_, dtpDOB_, txtSurName_, txtName_,
                                cboSex_,   txtDescription_, dcmViewer_, cmdSend_, cmdShowStudies_};
    // Links neighbours pairwise: the eleven widgets give ten setTabOrder calls, from the grid
    // through the fields and the viewer to cmdShowStudies last.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void frmMain::connectHandlers() {
    connect(mnuClose_, &QAction::triggered, this, &frmMain::mnuClose_Click);
    connect(mnuSettings_, &QAction::triggered, this, &frmMain::mnuSettings_Click);
    connect(mnuPatientSearch_, &QAction::triggered, this, &frmMain::mnuPatientSearch_Click);
    connect(cmdShowStudies_, &QPushButton::clicked, this, &frmMain::cmdShowStudies_Click);
    connect(cmdSend_, &QPushButton::clicked, this, &frmMain::cmdSend_Click);
    connect(gridView_, &StudyGrid::ColumnClick, this, &frmMain::gridView_ColumnClick);
    connect(gridView_, &StudyGrid::DblClick, this, &frmMain::gridView_DblClick);
    connect(reception_, &StudyReception::ImageReceivedAsync, this, &frmMain::dcmViewer_ImageReceivedAsync);
    connect(reception_, &StudyReception::AssociationClosed, this, &frmMain::dcmViewer_AssociationClosed);
    connect(reception_, &StudyReception::AssociationRefused, this, &frmMain::dcmViewer_AssociationRefused);
}

StudyFields frmMain::fields() const {
    // Built anew on each call from the field pointers and the change marks, so handlers and
    // dialogs get the current widgets.
    return {txtStudyDate_, txtPatientID_, dtpDOB_, txtSurName_, txtName_, cboSex_, txtDescription_, changeMarks_};
}

void frmMain::frmMain_Form_Load() {
    runReported(procedure::frmMain_Form_Load, [this] {
        // Replaces the plain title set in the constructor with the version caption.
        setWindowTitle(versionCaption());
        LoadConfig();
        debugLine(QStringLiteral("Load Settings"));
        addStudyListColumns(*gridView_);
        cboSex_->addItems(patientSexChoices());
        // Items only offer values; the field starts empty.
        cboSex_->setCurrentIndex(-1);
        debugLine(QStringLiteral("Load Settings done"));
    });
}

void frmMain::mnuClose_Click() { close(); }

void frmMain::mnuSettings_Click() {
    // Not wrapped in runReported: the dialog's own handlers report their failures.
    frmAuthentification dialog(this);
    dialog.exec();
}

void frmMain::mnuPatientSearch_Click() {
    frmPatientSearch dialog(this, fields());
    dialog.exec();
}

void frmMain::cmdShowStudies_Click() {
    runReported(procedure::frmMain_cmdShowStudies_Click, [this] { ShowStudies(*gridView_); });
}

void frmMain::gridView_ColumnClick(int column) {
    runReported(procedure::gridView_ColumnClick, [&] { SortStudyList(*gridView_, column); });
}

void frmMain::gridView_DblClick(int row, int) {
    // The column of the double click is ignored; only the row picks the study.
    runReported(procedure::gridView_DblClick, [&] { RetrieveStudy(*gridView_, *dcmViewer_, *reception_, row, retrieval_, fields()); });
}

void frmMain::dcmViewer_ImageReceivedAsync(QObject*, Image* image, int) {
    runReported(procedure::dcmViewer_ImageReceivedAsync, [&] {
        // A null image stops the handler with a MorvaneError before ReceiveImage could dereference
        // it; the index argument is not used.
        if (!image)
            throw MorvaneError(ErrorNumber::NoImage, QStringLiteral("Der Viewer meldete ein Bild ohne Daten."));
        ReceiveImage(*image, fields());
    });
}

void frmMain::dcmViewer_AssociationClosed(QObject*) {
    runReported(procedure::dcmViewer_AssociationClosed,
                [this] { CloseReception(*dcmViewer_, fields()); });
}

void frmMain::dcmViewer_AssociationRefused(QObject*, const QString& peer) {
    // Only logged; a refused association changes nothing in the window.
    debugLine(QStringLiteral("Association refused from ") + peer);
}

void frmMain::cmdSend_Click() {
    // Passes SendStudy the same retrieval_ that a double click on the grid passes to
    // RetrieveStudy.
    runReported(procedure::frmMain_cmdSend_Click,
                [this] { SendStudy(*dcmViewer_, *gridView_, fields(), retrieval_); });
}

} // namespace morvane
