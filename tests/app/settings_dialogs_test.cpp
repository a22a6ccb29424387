// The way to the settings: menu "Einstellungen", the password dialog, the settings
// dialog, driven through the real modal dialogs with keys and clicks on the
// offscreen platform, against a real Settings.ini in a folder of the test's own.
#include "app/frmAuthentification.h"
#include "app/frmMain.h"
#include "app/frmSettings.h"
#include "config/AccessCode.h"
#include "config/Settings.h"
#include "fixtures/ModalDialogs.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/TempAppDir.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

// Hashing takes a moment; one hash serves every test.
const QByteArray& accessCodeHash() {
    // The hash is built once on first call and reused, so every settingsFile() call embeds
    // identical bytes and the byte-for-byte file comparisons hold across tests; it comes from the
    // same plain code the passing tests type.
    static const QByteArray hash = makeAccessCodeHash(QStringLiteral("wendrik")).toUtf8();
    return hash;
}

// Builds a file with CRLF endings, a comment line, an unknown [Fremd] section with odd spacing and
// an inline comment, and keys in a mixed order, so a later comparison shows whether saving touched
// anything beyond the keys it owns; localAet lets a test put an over-long title into [Local].
QByteArray settingsFile(const QByteArray& localAet = "MORVANE") {
    return "; Morvane an der Sonographie\r\n"
           "[Local]\r\n"
           "LocalAET=" + localAet + "\r\n"
           "LocalPort=11113\r\n"
           "\r\n"
           "[Remote]\r\n"
           "RemoteAET=ARCHIV\r\n"
           "RemoteNode=10.1.2.3\r\n"
           "RemotePort=104\r\n"
           "[Fremd]\r\n"
           "Wert = bleibt ; so wie er ist\r\n"
           "\r\n"
           "[General]\r\n"
           "DBServer=sql01\r\n"
           "Debug=0\r\n"
           "DBUser=K814\r\n"
           "DBPassword=geheim\r\n"
           "AccessCodeHash=" + accessCodeHash() + "\r\n"
           "Sonstiges=1\r\n";
}


// Reads only the palette's Base role; the tests also check paintedBackground(), so the palette and
// the pixels on screen have to agree.
QColor background(QLineEdit& box) { return box.palette().color(QPalette::Base); }

// The colour actually painted right of the text, inside the frame.
QColor paintedBackground(QLineEdit& box) {
    // Sampling 8 pixels in from the right edge at half height lands past short typed text but
    // inside the frame, e.g. a 200x27 box is sampled at (192, 13).
    const QImage image = box.grab().toImage();
    return image.pixelColor(image.width() - 8, image.height() / 2);
}

// Select-all plus Delete clears existing text through real key events, so length limits and change
// handlers see what a user would cause; with an empty text the box is simply left empty.
void typeInto(QLineEdit& box, const QString& text) {
    box.selectAll();
    QTest::keyClick(&box, Qt::Key_Delete);
    QTest::keyClicks(&box, text);
}

// Each test gets its own TempAppDir holding Settings.ini and a freshly shown main window.
class SettingsDialogs : public ::testing::Test {
protected:
    // The file is written before the main window exists; waiting for exposure lets key and mouse
    // events reach a mapped window, and clearing messages afterwards leaves only those the test
    // itself causes.
    void SetUp() override {
        app.writeSettings(settingsFile());
        window = std::make_unique<frmMain>();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        app.clearMessages();
    }

    // Chooses "Einstellungen"; returns when every dialog it opened has closed.
    void openSettingsMenu() {
        // The watchdog is scoped to the trigger() call, so it covers the password dialog and the
        // settings dialog opened from inside it.
        ModalWatchdog watchdog;
        window->mnuSettings()->trigger();
    }

    // Members are destroyed in reverse order, so the window goes before the temporary folder it
    // may still use.
    TempAppDir app;
    std::unique_ptr<frmMain> window;
};

TEST_F(SettingsDialogs, WrongCodesTurnTheBoxRedAndKeepTheDialogOpen) {
    // Each code misses the right one in a single way (empty, all capitals, leading space, trailing
    // space, first letter capital, one letter short), so the check must be exact, with no trimming
    // or case folding.
    const QString wrongCodes[] = {QString(), QStringLiteral("WENDRIK"), QStringLiteral(" wendrik"),
                                  QStringLiteral("wendrik "), QStringLiteral("Wendrik"), QStringLiteral("wendri")};
    for (const QString& code : wrongCodes) {
        bool settingsOpened = false;
        // The step is registered before the menu is triggered, because the dialog's exec() blocks
        // and only code running inside its loop can drive it.
        whenModalOpens([&](QDialog& password) {
            QLineEdit* box = child<QLineEdit>(password, "txtPassword");
            QTest::keyClicks(box, code);
            QTest::mouseClick(child<QPushButton>(password, "cmdOK"), Qt::LeftButton);

            // After a rejected OK the password dialog must still be the active modal widget and
            // keep what was typed rather than clearing it.
            EXPECT_EQ(QApplication::activeModalWidget(), &password);
            EXPECT_TRUE(password.isVisible());
            EXPECT_EQ(box->text(), code);
            EXPECT_EQ(background(*box), QColor(255, 0, 0));
            EXPECT_EQ(paintedBackground(*box), QColor(255, 0, 0));

            // Any key turns the box white again, so red marks only the last failed attempt, and
            // the key is appended to the kept text.
            QTest::keyClick(box, Qt::Key_X);
            EXPECT_EQ(background(*box), QColor(255, 255, 255));
            EXPECT_EQ(box->text(), code + QLatin1Char('x'));
            // A different active modal widget here would mean the settings dialog had opened
            // despite the wrong code.
            settingsOpened = QApplication::activeModalWidget() != &password;
            // Cancel ends the password dialog's loop so openSettingsMenu() returns before the next
            // code is tried.
            QTest::mouseClick(child<QPushButton>(password, "cmdCancel"), Qt::LeftButton);
        });
        openSettingsMenu();
        EXPECT_FALSE(settingsOpened) << code.toStdString();
    }
    // After all six attempts the file is unchanged to the byte and nothing was reported or logged.
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());
    EXPECT_TRUE(app.messages().empty());
    EXPECT_TRUE(app.errorLines().isEmpty());
}

TEST_F(SettingsDialogs, EnterInThePasswordBoxActsAsOk) {
    QString secondDialog;
    whenModalOpens([&](QDialog& password) {
        QLineEdit* box = child<QLineEdit>(password, "txtPassword");
        QTest::keyClicks(box, QStringLiteral("falsch"));
        // Return in the box acts through the default OK button, so a wrong code entered this way
        // also turns the box red.
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(background(*box), QColor(255, 0, 0));
        EXPECT_TRUE(password.isVisible());

        typeInto(*box, QStringLiteral("wendrik"));
        // Registered before the second Return, since that Return opens frmSettings modally from
        // inside this step; reject() closes it without saving.
        whenModalOpens([&](QDialog& settings) {
            secondDialog = settings.objectName();
            settings.reject();
        });
        QTest::keyClick(box, Qt::Key_Return);
    });
    openSettingsMenu();
    EXPECT_EQ(secondDialog, QStringLiteral("frmSettings"));
}

// The first round fails once and cancels; the second checks that a fresh opening neither keeps the
// text nor the red and puts focus in the box.
TEST_F(SettingsDialogs, CancelChangesNothingAndReopeningShowsAnEmptyWhiteBox) {
    whenModalOpens([&](QDialog& password) {
        QLineEdit* box = child<QLineEdit>(password, "txtPassword");
        QTest::keyClicks(box, QStringLiteral("abc"));
        QTest::mouseClick(child<QPushButton>(password, "cmdOK"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(password, "cmdCancel"), Qt::LeftButton);
    });
    openSettingsMenu();

    // The default value tells a dialog that never opened apart from one that opened with an empty
    // box.
    QString reopenedText = QStringLiteral("not opened");
    QColor reopenedColour;
    QString focused;
    whenModalOpens([&](QDialog& password) {
        QLineEdit* box = child<QLineEdit>(password, "txtPassword");
        reopenedText = box->text();
        reopenedColour = paintedBackground(*box);
        focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        QTest::mouseClick(child<QPushButton>(password, "cmdCancel"), Qt::LeftButton);
    });
    openSettingsMenu();

    EXPECT_EQ(reopenedText, QString());
    EXPECT_EQ(reopenedColour, QColor(255, 255, 255));
    EXPECT_EQ(focused, QStringLiteral("txtPassword"));
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());
    // Cancelling the password dialog leaves the in-memory Debug flag as loaded from Debug=0.
    EXPECT_FALSE(Settings.Debug);
}

TEST_F(SettingsDialogs, RightCodeClosesThePasswordDialogFirstAndShowsTheSettings) {
    // QPointer turns null if the password dialog is deleted, so the nested step can test it
    // without touching a destroyed object.
    QPointer<QDialog> passwordDialog;
    // Starts true, so the expectation only passes if the nested step ran and found the dialog
    // hidden or gone.
    bool passwordVisibleUnderSettings = true;
    std::map<QString, QString> shown;
    // Starts true for the same reason; the file holds Debug=0, so the box must be shown unchecked.
    bool debugShown = true;
    QString focused;
    whenModalOpens([&](QDialog& password) {
        passwordDialog = &password;
        QTest::keyClicks(child<QLineEdit>(password, "txtPassword"), QStringLiteral("wendrik"));
        whenModalOpens([&](QDialog& settings) {
            // Checked as the settings dialog opens: the password dialog must already be closed
            // rather than waiting underneath.
            passwordVisibleUnderSettings = passwordDialog && passwordDialog->isVisible();
            for (const char* name : {"txtAETMe", "txtPortMe", "txtAET", "txtNode", "txtPort", "txtDBServer"})
                shown[QLatin1String(name)] = child<QLineEdit>(settings, name)->text();
            debugShown = child<QCheckBox>(settings, "chkDebug")->isChecked();
            focused = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
            QTest::mouseClick(child<QPushButton>(settings, "cmdCancel"), Qt::LeftButton);
        });
        QTest::mouseClick(child<QPushButton>(password, "cmdOK"), Qt::LeftButton);
    });
    openSettingsMenu();

    EXPECT_FALSE(passwordVisibleUnderSettings);
    // The values mirror settingsFile(), ports shown as the text the file holds.
    const std::map<QString, QString> expected{
        {"txtAETMe", "MORVANE"}, {"txtPortMe", "11113"}, {"txtAET", "ARCHIV"},
        {"txtNode", "10.1.2.3"}, {"txtPort", "104"},     {"txtDBServer", "sql01"},
    };
    EXPECT_EQ(shown, expected);
    EXPECT_FALSE(debugShown);
    // Focus starts on chkDebug, the same widget the tab-order test begins and ends with.
    EXPECT_EQ(focused, QStringLiteral("chkDebug"));
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());
}

// Opens the settings dialog directly, as the password dialog does after the right code.
void withSettingsDialog(QWidget* owner, const std::function<void(QDialog&)>& step) {
    // The watchdog exists before the step is registered and before exec(), so it spans the
    // dialog's whole modal loop.
    ModalWatchdog watchdog;
    whenModalOpens(step);
    // No password dialog here; the settings dialog is built straight on the owner and exec()
    // blocks until the step closes it.
    frmSettings dialog(owner);
    dialog.exec();
}

TEST_F(SettingsDialogs, OkWritesTheSevenKeysAndLeavesEveryOtherByteAlone) {
    // The in-memory password differs from the file, yet the expected file keeps its original
    // DBPassword line, so Save must not write it.
    Settings.DBPassword = QStringLiteral("im Speicher geändert");
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        typeInto(*child<QLineEdit>(settings, "txtAETMe"), QStringLiteral("US_RAUM_2"));
        // The leading space is kept as typed, so the port is stored verbatim, not trimmed or
        // checked as a number.
        typeInto(*child<QLineEdit>(settings, "txtPortMe"), QStringLiteral(" 11114"));
        typeInto(*child<QLineEdit>(settings, "txtAET"), QStringLiteral("PACS"));
        typeInto(*child<QLineEdit>(settings, "txtNode"), QStringLiteral("pacs.klinik.local"));
        // An empty port is accepted and saved as an empty value.
        typeInto(*child<QLineEdit>(settings, "txtPort"), QString());
        typeInto(*child<QLineEdit>(settings, "txtDBServer"), QStringLiteral("sql02\\TQR"));
        // One click toggles Debug from 0 to 1.
        QTest::mouseClick(child<QCheckBox>(settings, "chkDebug"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>(settings, "cmdSave"), Qt::LeftButton);
    });

    // The original with exactly seven values replaced in place; order, CRLF endings, the comment,
    // [Fremd] and the secret keys stay as they were.
    QByteArray expected = settingsFile();
    expected.replace("LocalAET=MORVANE", "LocalAET=US_RAUM_2")
        .replace("LocalPort=11113", "LocalPort= 11114")
        .replace("RemoteAET=ARCHIV", "RemoteAET=PACS")
        .replace("RemoteNode=10.1.2.3", "RemoteNode=pacs.klinik.local")
        .replace("RemotePort=104", "RemotePort=")
        .replace("DBServer=sql01", "DBServer=sql02\\TQR")
        .replace("Debug=0", "Debug=1");
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), expected);
    // The in-memory settings take the saved values too, including the leading space and the empty
    // port.
    EXPECT_EQ(Settings.LocalAET, QStringLiteral("US_RAUM_2"));
    EXPECT_EQ(Settings.LocalPort, QStringLiteral(" 11114"));
    EXPECT_EQ(Settings.RemotePort, QString());
    EXPECT_TRUE(Settings.Debug);
    EXPECT_TRUE(app.messages().empty());
}

// Saving unchanged values must reproduce the same bytes, so rewriting keeps key order, line
// endings and spacing.
TEST_F(SettingsDialogs, OkWithoutChangesRewritesTheSameValues) {
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        QTest::mouseClick(child<QPushButton>(settings, "cmdSave"), Qt::LeftButton);
    });
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());
}

TEST_F(SettingsDialogs, LongAeTitlesShowCutToSixteenAndSaveCut) {
    // The file is rewritten after SetUp, so LoadConfig() is called before the dialog reads the
    // settings.
    app.writeSettings(settingsFile("ULTRASCHALL_RAUM_2_LINKS"));
    LoadConfig();
    QString shown;
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        // The 24-character title is shown cut to its first 16 characters, "ULTRASCHALL_RAUM".
        shown = child<QLineEdit>(settings, "txtAETMe")->text();
        QLineEdit* remote = child<QLineEdit>(settings, "txtAET");
        typeInto(*remote, QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
        // Of the 20 letters typed only 16 are accepted.
        EXPECT_EQ(remote->text(), QStringLiteral("ABCDEFGHIJKLMNOP"));
        QTest::mouseClick(child<QPushButton>(settings, "cmdSave"), Qt::LeftButton);
    });
    EXPECT_EQ(shown, QStringLiteral("ULTRASCHALL_RAUM"));
    const QByteArray file = TempAppDir::readAll(app.file(QStringLiteral("Settings.ini")));
    // CRLF on both sides ensures the saved line holds exactly the cut value and not a longer one.
    EXPECT_TRUE(file.contains("\r\nLocalAET=ULTRASCHALL_RAUM\r\n")) << file.constData();
    EXPECT_TRUE(file.contains("\r\nRemoteAET=ABCDEFGHIJKLMNOP\r\n")) << file.constData();
}

// The Debug click takes effect in memory at once; Cancel keeps that change but drops the node edit
// and leaves the file untouched.
TEST_F(SettingsDialogs, DebugBoxActsAtOnceAndCancelKeepsTheFileAndTheOtherSettings) {
    bool debugBeforeCancel = false;
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        typeInto(*child<QLineEdit>(settings, "txtNode"), QStringLiteral("verworfen"));
        QTest::mouseClick(child<QCheckBox>(settings, "chkDebug"), Qt::LeftButton);
        // Read between the click and Cancel, to show the flag changed before any save.
        debugBeforeCancel = Settings.Debug;
        QTest::mouseClick(child<QPushButton>(settings, "cmdCancel"), Qt::LeftButton);
    });
    EXPECT_TRUE(debugBeforeCancel);
    // Cancel does not undo the Debug change, though the file still says Debug=0.
    EXPECT_TRUE(Settings.Debug);
    EXPECT_EQ(Settings.RemoteNode, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());

    // The next opening shows the box as the click left it.
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        EXPECT_TRUE(child<QCheckBox>(settings, "chkDebug")->isChecked());
        settings.reject();
    });
}

TEST_F(SettingsDialogs, EnterInASettingsBoxNeitherSavesNorCloses) {
    bool stillOpen = false;
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        QLineEdit* node = child<QLineEdit>(settings, "txtNode");
        typeInto(*node, QStringLiteral("neu"));
        // Neither settings button is a default button, so Return in a line edit neither saves nor
        // closes.
        QTest::keyClick(node, Qt::Key_Return);
        stillOpen = settings.isVisible();
        QTest::mouseClick(child<QPushButton>(settings, "cmdCancel"), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(Settings.RemoteNode, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))), settingsFile());
}

TEST_F(SettingsDialogs, FailedSaveIsReportedUnderSaveConfigAndTheDialogStillCloses) {
    // A folder in the file's place makes every write fail, also for root.
    ASSERT_TRUE(QFile::remove(app.file(QStringLiteral("Settings.ini"))));
    // A directory named like the file takes its place.
    ASSERT_TRUE(QDir(app.path()).mkdir(QStringLiteral("Settings.ini")));
    bool closed = false;
    // The watch is set up before the dialog so it sees the report raised by Save.
    const ReportWatch watch(app);
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        typeInto(*child<QLineEdit>(settings, "txtAETMe"), QStringLiteral("NEU"));
        QTest::mouseClick(child<QPushButton>(settings, "cmdSave"), Qt::LeftButton);
        closed = !settings.isVisible();
    });
    EXPECT_TRUE(closed);
    // Exactly one report, under SaveConfig with the file-access number.
    EXPECT_TRUE(watch.oneReport(QStringLiteral("SaveConfig"), ErrorNumber::FileAccess));
    // The in-memory value is updated even though writing the file failed.
    EXPECT_EQ(Settings.LocalAET, QStringLiteral("NEU"));
}

TEST_F(SettingsDialogs, SecretsAreNeverWritten) {
    Settings.DBUser = QStringLiteral("sa");
    Settings.DBPassword = QStringLiteral("neu");
    Settings.AccessCodeHash = QStringLiteral("pbkdf2-sha256$1$AA==$BB==");
    // With the file gone Save creates it from scratch, so no line left over from settingsFile()
    // can hide a written secret.
    ASSERT_TRUE(QFile::remove(app.file(QStringLiteral("Settings.ini"))));
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        QTest::mouseClick(child<QPushButton>(settings, "cmdSave"), Qt::LeftButton);
    });
    const QByteArray file = TempAppDir::readAll(app.file(QStringLiteral("Settings.ini")));
    // The file must exist and be non-empty, or the absence checks below would pass trivially.
    EXPECT_FALSE(file.isEmpty());
    for (const char* key : {"DBUser", "DBPassword", "AccessCodeHash", "neu"})
        EXPECT_FALSE(file.contains(key)) << key;
}

TEST_F(SettingsDialogs, DialogsLookAsLaidOut) {
    frmAuthentification password(window.get());
    frmSettings settings(window.get());
    // Layout figures are in twips, 1440 per inch, converted with the window's logical DPI and
    // rounded; at 96 DPI, 4260 twips give 284 px and 2070 give 138.
    const auto px = [&](int twips) { return qRound(twips * window->logicalDpiX() / 1440.0); };
    const auto py = [&](int twips) { return qRound(twips * window->logicalDpiY() / 1440.0); };

    EXPECT_EQ(password.windowTitle(), QStringLiteral("Authentifizierung"));
    EXPECT_EQ(password.size(), QSize(px(4260), py(2070)));
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(settings.size(), QSize(px(6555), py(7710)));
    // Both dialogs lack minimize and maximize buttons, use a 12-point font and have bold push
    // buttons.
    for (QDialog* dialog : {static_cast<QDialog*>(&password), static_cast<QDialog*>(&settings)}) {
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(dialog->font().pointSizeF(), 12.0);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            EXPECT_TRUE(button->font().bold()) << button->objectName().toStdString();
    }

    // Geometry is parent-relative, so a child of a group box such as lblAETMe is measured from
    // that box; line edits carry an empty caption.
    const struct {
        QWidget* dialog;
        const char* name;
        const char* caption;
        int left, top, width, height;
    } layout[] = {
        {&password, "lblPassword", "Passwort:", 120, 240, 1215, 375},
        {&password, "txtPassword", "", 120, 720, 3855, 405},
        {&password, "cmdOK", "OK", 1200, 1440, 1215, 495},
        {&password, "cmdCancel", "Abbrechen", 2520, 1440, 1455, 495},
        {&settings, "fraDICOM", "Dicom Einstellungen:", 240, 240, 6015, 4815},
        {&settings, "fraLocal", "Lokal:", 480, 720, 5295, 1695},
        {&settings, "lblAETMe", "Lokaler AET:", 120, 480, 1455, 255},
        {&settings, "txtPortMe", "", 1680, 1080, 975, 405},
        {&settings, "fraArchive", "Archiv:", 480, 2640, 5295, 2175},
        {&settings, "lblNode", "Remote IP:", 120, 1080, 1335, 255},
        {&settings, "txtNode", "", 1680, 1080, 3135, 405},
        {&settings, "lblDBServer", "Datenbank-Server:", 240, 5280, 2055, 255},
        {&settings, "txtDBServer", "", 240, 5640, 5055, 405},
        {&settings, "chkDebug", "Debug Log", 240, 6240, 1695, 375},
        {&settings, "cmdSave", "OK", 3120, 7080, 1335, 495},
        {&settings, "cmdCancel", "Abbrechen", 4680, 7080, 1575, 495},
    };
    for (const auto& c : layout) {
        QWidget* widget = c.dialog->findChild<QWidget*>(QLatin1String(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), QRect(px(c.left), py(c.top), px(c.width), py(c.height))) << c.name;
        QString caption;
        // QLabel is tried first, then QAbstractButton (push buttons and the check box), then
        // QGroupBox; line edits match none and yield an empty caption.
        if (auto* label = qobject_cast<QLabel*>(widget))
            caption = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            caption = button->text();
        else if (auto* frame = qobject_cast<QGroupBox*>(widget))
            caption = frame->title();
        EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.name;
    }

    // OK being default is what makes Return act as OK; the settings buttons are not, which keeps
    // Return in a settings box from saving.
    EXPECT_EQ(child<QLineEdit>(password, "txtPassword")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(child<QPushButton>(password, "cmdOK")->isDefault());
    EXPECT_FALSE(child<QPushButton>(settings, "cmdSave")->isDefault());
    EXPECT_FALSE(child<QPushButton>(settings, "cmdCancel")->isDefault());
}

TEST_F(SettingsDialogs, PasswordShowsStarsAndOpensOverTheMainWindow) {
    QString shown;
    QPoint offset;
    whenModalOpens([&](QDialog& password) {
        QLineEdit* box = child<QLineEdit>(password, "txtPassword");
        QTest::keyClicks(box, QStringLiteral("wendrik"));
        shown = box->displayText();
        // The 2-pixel allowance covers rounding when the size difference between the two windows
        // is odd.
        offset = password.geometry().center() - window->geometry().center();
        password.reject();
    });
    openSettingsMenu();
    // One star per typed character: seven typed, seven shown.
    EXPECT_EQ(shown, QStringLiteral("*******"));
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(SettingsDialogs, TabKeyWalksTheSettingsInTheirOrder) {
    QStringList visited;
    withSettingsDialog(window.get(), [&](QDialog& settings) {
        // Ten steps cover the nine widgets plus one more, showing that the cycle returns to
        // chkDebug.
        for (int step = 0; step < 10; ++step) {
            QWidget* focus = QApplication::focusWidget();
            visited << (focus ? focus->objectName() : QString());
            // With no focus widget the Tab goes to the dialog itself, so the walk continues.
            QTest::keyClick(focus ? focus : &settings, Qt::Key_Tab);
        }
        settings.reject();
    });
    EXPECT_EQ(visited, (QStringList{"chkDebug", "cmdCancel", "cmdSave", "txtAETMe", "txtPortMe", "txtAET", "txtNode",
                                    "txtPort", "txtDBServer", "chkDebug"}));
}

} // namespace
