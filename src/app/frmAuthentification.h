#pragma once
// The password dialog in front of the settings: the right access code closes it and
// opens the settings dialog; a wrong one only turns the box red.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class frmAuthentification : public QDialog {
    Q_OBJECT
public:
    // Opens centred over its owner, the main window.
    explicit frmAuthentification(QWidget* owner);
    ~frmAuthentification() override;

    QLabel* lblPassword() const { return lblPassword_; }
    QLineEdit* txtPassword() const { return txtPassword_; }
    QPushButton* cmdOK() const { return cmdOK_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

private:
    void txtPassword_Change();
    void cmdOK_Click();
    void cmdCancel_Click();
    void setPasswordBackground(const QColor& colour);

    QLabel* lblPassword_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace morvane
