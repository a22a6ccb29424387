#pragma once
// The settings dialog: edits the Settings record; OK copies and saves it, Abbrechen
// drops the edits. The Debug check box takes effect at once.
#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class frmSettings : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog, centred on the screen, and fills it from Settings.
    explicit frmSettings(QWidget* owner);
    ~frmSettings() override;

    QGroupBox* fraDICOM() const { return fraDICOM_; }
    QGroupBox* fraLocal() const { return fraLocal_; }
    QGroupBox* fraArchive() const { return fraArchive_; }
    QLineEdit* txtAETMe() const { return txtAETMe_; }
    QLineEdit* txtPortMe() const { return txtPortMe_; }
    QLineEdit* txtAET() const { return txtAET_; }
    QLineEdit* txtNode() const { return txtNode_; }
    QLineEdit* txtPort() const { return txtPort_; }
    QLineEdit* txtDBServer() const { return txtDBServer_; }
    QCheckBox* chkDebug() const { return chkDebug_; }
    QPushButton* cmdSave() const { return cmdSave_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

private:
    void buildLocalFrame();
    void buildArchiveFrame();
    void applyTabOrder();

    void Form_Load();
    void chkDebug_Click();
    void cmdSave_Click();
    void cmdCancel_Click();

    QGroupBox* fraDICOM_ = nullptr;
    QGroupBox* fraLocal_ = nullptr;
    QLineEdit* txtAETMe_ = nullptr;
    QLineEdit* txtPortMe_ = nullptr;
    QGroupBox* fraArchive_ = nullptr;
    QLineEdit* txtAET_ = nullptr;
    QLineEdit* txtNode_ = nullptr;
    QLineEdit* txtPort_ = nullptr;
    QLineEdit* txtDBServer_ = nullptr;
    QCheckBox* chkDebug_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace morvane
