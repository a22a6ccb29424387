/*
 * Builds the settings dialog that edits the global Settings: local AE title and port, archive AE
 * title, address and port, the database server and the debug flag. Form_Load copies Settings into
 * the boxes when the dialog is built, OK writes every box back, saves and closes, and Abbrechen
 * closes without copying anything. The debug check box differs: each toggle writes Settings.Debug
 * at once, so a change there stays for the run even after Abbrechen.
 */
#include "app/frmSettings.h"
#include "app/Widgets.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>

namespace morvane {

namespace {

// An AE title has at most 16 characters.
constexpr int aeTitleLength = 16;

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& title) {
    auto* frame = make<QGroupBox>(parent, name);
    frame->setTitle(title);
    return frame;
}

} // namespace

frmSettings::frmSettings(QWidget* owner) : QDialog(owner, dialogFlags()) {
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setFont(windowFont());
    // 6555 × 7710 twips, 437 × 514 pixels at 96 dpi.
    setFixedSize(twipsSize(*this, 6555, 7710));

    // Made first, so that it lies beneath the two frames drawn inside it.
    fraDICOM_ = makeFrame(this, "fraDICOM", QStringLiteral("Dicom Einstellungen:"));
    placeAt(*fraDICOM_, 240, 240, 6015, 4815);
    buildLocalFrame();
    buildArchiveFrame();

    // The label is kept in no member: once placed it is only owned by the dialog as its parent.
    placeAt(*makeLabel(this, "lblDBServer", QStringLiteral("Datenbank-Server:")), 240, 5280, 2055, 255);
    txtDBServer_ = make<QLineEdit>(this, "txtDBServer");
    placeAt(*txtDBServer_, 240, 5640, 5055, 405);
    chkDebug_ = make<QCheckBox>(this, "chkDebug");
    chkDebug_->setText(QStringLiteral("Debug Log"));
    placeAt(*chkDebug_, 240, 6240, 1695, 375);
    cmdSave_ = makeButton(this, "cmdSave", QStringLiteral("OK"));
    placeAt(*cmdSave_, 3120, 7080, 1335, 495);
    cmdCancel_ = makeButton(this, "cmdCancel", QStringLiteral("Abbrechen"));
    placeAt(*cmdCancel_, 4680, 7080, 1575, 495);
    // No default button: Enter in a box must neither save nor throw the edits away.
    cmdSave_->setAutoDefault(false);
    cmdCancel_->setAutoDefault(false);

    applyTabOrder();
    // Focus starts on the check box, the first widget of the tab order.
    chkDebug_->setFocus();
    // Moved to the centre of the screen before exec() shows it.
    centreOnScreen(*this);

    // Connected before Form_Load, so when the stored flag is set, setChecked there fires toggled,
    // which writes the same value back to Settings.Debug.
    connect(chkDebug_, &QCheckBox::toggled, this, &frmSettings::chkDebug_Click);
    connect(cmdSave_, &QPushButton::clicked, this, &frmSettings::cmdSave_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
    Form_Load();
}

frmSettings::~frmSettings() = default;

void frmSettings::buildLocalFrame() {
    fraLocal_ = makeFrame(this, "fraLocal", QStringLiteral("Lokal:"));
    placeAt(*fraLocal_, 480, 720, 5295, 1695);
    placeAt(*makeLabel(fraLocal_, "lblAETMe", QStringLiteral("Lokaler AET:")), 120, 480, 1455, 255);
    txtAETMe_ = make<QLineEdit>(fraLocal_, "txtAETMe");
    txtAETMe_->setMaxLength(aeTitleLength);
    placeAt(*txtAETMe_, 1680, 480, 3135, 405);
    placeAt(*makeLabel(fraLocal_, "lblPortMe", QStringLiteral("Lokaler Port:")), 120, 1080, 1455, 255);
    txtPortMe_ = make<QLineEdit>(fraLocal_, "txtPortMe");
    placeAt(*txtPortMe_, 1680, 1080, 975, 405);
}

void frmSettings::buildArchiveFrame() {
    fraArchive_ = makeFrame(this, "fraArchive", QStringLiteral("Archiv:"));
    placeAt(*fraArchive_, 480, 2640, 5295, 2175);
    placeAt(*makeLabel(fraArchive_, "lblAET", QStringLiteral("Remote AET:")), 120, 480, 1455, 255);
    txtAET_ = make<QLineEdit>(fraArchive_, "txtAET");
    txtAET_->setMaxLength(aeTitleLength);
    placeAt(*txtAET_, 1680, 480, 3135, 405);
    placeAt(*makeLabel(fraArchive_, "lblNode", QStringLiteral("Remote IP:")), 120, 1080, 1335, 255);
    txtNode_ = make<QLineEdit>(fraArchive_, "txtNode");
    placeAt(*txtNode_, 1680, 1080, 3135, 405);
    placeAt(*makeLabel(fraArchive_, "lblPort", QStringLiteral("Remote Port:")), 120, 1680, 1575, 255);
    txtPort_ = make<QLineEdit>(fraArchive_, "txtPort");
    placeAt(*txtPort_, 1680, 1680, 975, 405);
}

// The order the operators know: the check box and the buttons first, then the fields.
void frmSettings::applyTabOrder() {
    const QList<QWidget*> order{chkDebug_, cmdCancel_, cmdSave_, txtAETMe_,   txtPortMe_,
                                txtAET_,   txtNode_,   txtPort_, txtDBServer_};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void frmSettings::Form_Load() {
    runReported(procedure::frmSettings_Form_Load, [this] {
        txtAETMe_->setText(Settings.LocalAET);
        // Ports are held as text in Settings and shown as they are.
        txtPortMe_->setText(Settings.LocalPort);
        txtAET_->setText(Settings.RemoteAET);
        txtNode_->setText(Settings.RemoteNode);
        txtPort_->setText(Settings.RemotePort);
        txtDBServer_->setText(Settings.DBServer);
        chkDebug_->setChecked(Settings.Debug);
    });
}

void frmSettings::chkDebug_Click() {
    // Reads the box rather than the toggled argument; both carry the same state here.
    runReported(procedure::frmSettings_chkDebug_Click, [this] { Settings.Debug = chkDebug_->isChecked(); });
}

void frmSettings::cmdSave_Click() {
    runReported(procedure::frmSettings_cmdSave_Click, [this] {
        // Copies every box, unchanged ones included, so the saved configuration is exactly what
        // the dialog shows.
        Settings.LocalAET = txtAETMe_->text();
        Settings.LocalPort = txtPortMe_->text();
        Settings.RemoteAET = txtAET_->text();
        Settings.RemoteNode = txtNode_->text();
        Settings.RemotePort = txtPort_->text();
        Settings.DBServer = txtDBServer_->text();
        // Written again here although the toggle handler already did, so Settings.Debug matches
        // the box at the moment of saving.
        Settings.Debug = chkDebug_->isChecked();
        // Reports its own failure; the dialog closes all the same, the values stay for the run.
        SaveConfig();
        accept();
    });
}

void frmSettings::cmdCancel_Click() {
    // The edits in the boxes are dropped with the dialog, which lives on the stack of the password
    // dialog's OK handler.
    runReported(procedure::frmSettings_cmdCancel_Click, [this] { reject(); });
}

} // namespace morvane
