/*
 * Builds the password dialog that guards the settings, lays out its label, masked box and two
 * buttons in twips, and wires them to three handlers that each run under runReported. OK checks
 * the typed text against the stored access-code hash. A mismatch paints the box red and keeps the
 * dialog open, while a match accepts it and then runs the settings dialog modally. Any further
 * typing turns the box white again, so red only marks the last attempt.
 */
#include "app/frmAuthentification.h"
#include "app/Widgets.h"
#include "app/frmSettings.h"
#include "config/AccessCode.h"
#include "config/Settings.h"
#include "log/ErrorReport.h"
#include "log/Procedures.h"

#include <QApplication>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStyleFactory>

namespace morvane {

namespace {

// The password box shows every typed character as "*", whatever the style's own mask is.
class StarPasswordStyle : public QProxyStyle {
public:
    // Wraps a fresh instance of the application's current style, so the box keeps the program's
    // look and only the two hints below differ.
    StarPasswordStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return QLatin1Char('*').unicode();
        // A delay of zero masks each character as soon as it is typed instead of showing it
        // briefly first.
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

frmAuthentification::frmAuthentification(QWidget* owner) : QDialog(owner, dialogFlags()) {
    setObjectName(QStringLiteral("frmAuthentification"));
    setWindowTitle(QStringLiteral("Authentifizierung"));
    setFont(windowFont());
    // 4260 × 2070 twips, 284 × 138 pixels at 96 dpi; a fixed size, so the dialog cannot be
    // resized.
    setFixedSize(twipsSize(*this, 4260, 2070));

    lblPassword_ = makeLabel(this, "lblPassword", QStringLiteral("Passwort:"));
    placeAt(*lblPassword_, 120, 240, 1215, 375);
    txtPassword_ = make<QLineEdit>(this, "txtPassword");
    placeAt(*txtPassword_, 120, 720, 3855, 405);
    // Created after the box and owned by the dialog, so it outlives the box.
    auto* starStyle = new StarPasswordStyle;
    starStyle->setParent(this);
    txtPassword_->setStyle(starStyle);
    txtPassword_->setEchoMode(QLineEdit::Password);
    cmdOK_ = makeButton(this, "cmdOK", QStringLiteral("OK"));
    placeAt(*cmdOK_, 1200, 1440, 1215, 495);
    // Enter in the password box presses OK.
    cmdOK_->setDefault(true);
    cmdCancel_ = makeButton(this, "cmdCancel", QStringLiteral("Abbrechen"));
    placeAt(*cmdCancel_, 2520, 1440, 1455, 495);

    QWidget::setTabOrder(txtPassword_, cmdOK_);
    QWidget::setTabOrder(cmdOK_, cmdCancel_);
    // Starts white through the same palette entry that the handlers later set to red or back to
    // white.
    setPasswordBackground(Qt::white);
    txtPassword_->setFocus();

    connect(txtPassword_, &QLineEdit::textChanged, this, &frmAuthentification::txtPassword_Change);
    connect(cmdOK_, &QPushButton::clicked, this, &frmAuthentification::cmdOK_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmAuthentification::cmdCancel_Click);
}

frmAuthentification::~frmAuthentification() = default;

void frmAuthentification::setPasswordBackground(const QColor& colour) {
    QPalette palette = txtPassword_->palette();
    palette.setColor(QPalette::Base, colour);
    txtPassword_->setPalette(palette);
}

void frmAuthentification::txtPassword_Change() {
    runReported(procedure::frmAuthentification_txtPassword_Change,
                [this] { setPasswordBackground(QColor(255, 255, 255)); });
}

void frmAuthentification::cmdOK_Click() {
    runReported(procedure::frmAuthentification_cmdOK_Click, [this] {
        // A wrong code is no failure: the red box is all the operator learns.
        if (!accessCodeMatches(txtPassword_->text(), Settings.AccessCodeHash)) {
            setPasswordBackground(QColor(255, 0, 0));
            return;
        }
        // This dialog closes first; the menu command ends when the settings dialog has closed.
        accept();
        // Owned by the main window, this dialog's parent, because this dialog is already hidden;
        // it lives on the stack and is destroyed when exec() returns.
        frmSettings settings(parentWidget());
        settings.exec();
    });
}

void frmAuthentification::cmdCancel_Click() {
    runReported(procedure::frmAuthentification_cmdCancel_Click, [this] { reject(); });
}

} // namespace morvane
