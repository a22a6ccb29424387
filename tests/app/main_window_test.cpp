// The main window as the operator gets it at start-up, on the offscreen platform:
// caption, layout, study list columns, the sex box, the start-up debug lines, and
// what closing it does.
#include "app/frmMain.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/TempAppDir.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace morvane;
using namespace morvane::test;

namespace {

// Expected pixels of a twip rectangle at the window's DPI (15 twips make a pixel at 96 dpi).
QRect pixels(const QWidget& w, int left, int top, int width, int height) {
    // Converts twips at 1440 per inch, rounding each value on its own: at 96 dpi, 7575 twips give
    // 505 pixels and 360 give 24.
    const auto x = [&](int twips) { return qRound(twips * w.logicalDpiX() / 1440.0); };
    const auto y = [&](int twips) { return qRound(twips * w.logicalDpiY() / 1440.0); };
    return {x(left), y(top), x(width), y(height)};
}

// findChild searches all descendants, so controls inside the study-information frame are found
// too; it returns null for an unknown name.
QWidget* control(const QWidget& window, const char* name) {
    return window.findChild<QWidget*>(QLatin1String(name));
}

// Reads the header texts from the model in section order and skips hidden columns, so the hidden
// UID column does not appear.
QStringList visibleHeaders(const StudyGrid& grid) {
    QStringList headers;
    for (int section = 0; section < grid.horizontalHeader()->count(); ++section)
        if (!grid.isColumnHidden(section))
            headers << grid.model()->headerData(section, Qt::Horizontal).toString();
    return headers;
}

TEST(MainWindow, CaptionCarriesTheVersion) {
    TempAppDir app;
    frmMain window;
    const QString expected = QStringLiteral("Morvane Version %1.%2.%3")
                                 .arg(MORVANE_VERSION_MAJOR)
                                 .arg(MORVANE_VERSION_MINOR)
                                 .arg(MORVANE_VERSION_PATCH);
    EXPECT_EQ(window.windowTitle(), expected);
    EXPECT_TRUE(app.messages().empty());
}

// Six columns in all: a hidden first one titled StudyUID and five visible ones with fixed widths
// of 120, 100, 95, 95 and 90 pixels.
TEST(MainWindow, StudyListShowsFiveHeadersAndKeepsTheUidInTheHiddenFirstColumn) {
    TempAppDir app;
    frmMain window;
    StudyGrid& grid = *window.gridView();
    EXPECT_EQ(visibleHeaders(grid), (QStringList{"Patientenname", "Patienten ID", "Geburtsdatum", "Studiendatum",
                                                 "Studienzeit"}));
    ASSERT_EQ(grid.ColumnCount(), 6);
    EXPECT_TRUE(grid.isColumnHidden(0));
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("StudyUID"));
    const int widths[] = {120, 100, 95, 95, 90};
    for (int section = 1; section <= 5; ++section)
        EXPECT_EQ(grid.columnWidth(section), widths[section - 1]) << section;

    // A written cell reads back unchanged, and one AddRow makes exactly one row.
    const int row = grid.AddRow();
    grid.SetCell(row, 1, QStringLiteral("1.2.826.0.1.3680043.2.1143.7"));
    EXPECT_EQ(grid.CellText(row, 1), QStringLiteral("1.2.826.0.1.3680043.2.1143.7"));
    EXPECT_EQ(grid.RowCount(), 1);
}

// Every typed text gets a fresh window, so an earlier entry cannot leave a fourth item behind.
TEST(MainWindow, SexBoxOffersThreeItemsAndKeepsTypedText) {
    const QString typed[] = {QStringLiteral("M"), QStringLiteral("m"), QStringLiteral("O"), QStringLiteral("0"),
                             QStringLiteral("W"), QStringLiteral("unbekannt")};
    for (const QString& text : typed) {
        TempAppDir app;
        frmMain window;
        QComboBox& sex = *window.cboSex();
        ASSERT_EQ(sex.count(), 3);
        EXPECT_EQ(sex.itemText(0), QStringLiteral("M"));
        EXPECT_EQ(sex.itemText(1), QStringLiteral("F"));
        EXPECT_EQ(sex.itemText(2), QStringLiteral("0"));
        EXPECT_TRUE(sex.currentText().isEmpty());

        QTest::keyClicks(sex.lineEdit(), text);
        QTest::keyClick(sex.lineEdit(), Qt::Key_Return);
        // The typed text is kept exactly as entered: "m" does not become the item "M", and the
        // letter "O" does not become the item "0".
        EXPECT_EQ(sex.currentText(), text);
        EXPECT_EQ(sex.count(), 3) << "typed text must not become an item";
    }
}

TEST(MainWindow, FieldsStartEmptyAndTheDateOfBirthShowsTheDesignDate) {
    TempAppDir app;
    frmMain window;
    const StudyFields fields = window.fields();
    for (QLineEdit* box : {fields.txtStudyDate, fields.txtPatientID, fields.txtSurName, fields.txtName,
                           fields.txtDescription})
        EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
    // All the text boxes start empty, but the date of birth already holds 14.04.2015.
    EXPECT_EQ(fields.dtpDOB->Value(), std::optional<QDate>(QDate(2015, 4, 14)));
    EXPECT_EQ(fields.dtpDOB->text(), QStringLiteral("14.04.2015"));
    EXPECT_EQ(fields.cboSex, window.cboSex());
    // A new window has not started listening.
    EXPECT_FALSE(window.reception()->IsListening());
}

// Positions are given in twips; those inside the frame are relative to the frame, because
// geometry() is measured in the parent's coordinates.
TEST(MainWindow, ControlsStandWhereTheLayoutPutsThem) {
    TempAppDir app;
    frmMain window;
    const struct {
        const char* name;
        int left, top, width, height;
    } layout[] = {
        {"gridView", 360, 360, 7575, 9135},
        {"fraStudyInformation", 8160, 240, 7575, 3495},
        {"dcmViewer", 8160, 3960, 7575, 6615},
        {"cmdSend", 5160, 9840, 2775, 735},
        {"cmdShowStudies", 360, 9840, 2775, 735},
        // inside the frame
        {"lblStudyDate", 120, 360, 1695, 255},
        {"txtStudyDate", 120, 720, 1575, 405},
        {"txtPatientID", 2160, 720, 1935, 405},
        {"dtpDOB", 4560, 720, 1935, 375},
        {"lblSurName", 120, 1440, 855, 255},
        {"txtSurName", 120, 1800, 2775, 405},
        {"txtName", 3120, 1800, 2775, 405},
        {"cboSex", 6120, 1800, 735, 405},
        {"txtDescription", 120, 2880, 4935, 405},
    };
    for (const auto& c : layout) {
        const QWidget* widget = control(window, c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), pixels(window, c.left, c.top, c.width, c.height)) << c.name;
    }
    // At 96 dpi, 15870 by 11130 twips make a central area of 1058 by 742 pixels.
    EXPECT_EQ(window.centralWidget()->size(), pixels(window, 0, 0, 15870, 11130).size());
}

TEST(MainWindow, CaptionsAndFonts) {
    TempAppDir app;
    frmMain window;
    const std::pair<const char*, const char*> captions[] = {
        {"lblStudyDate", "Studiendatum:"}, {"lblPatientID", "Patienten ID:"}, {"lblDOB", "Geburtstag:"},
        {"lblSurName", "Name:"},           {"lblName", "Vorname:"},           {"lblSex", "Geschlecht:"},
        {"lblDescription", "Studienbeschreibung:"},
    };
    for (const auto& [name, caption] : captions) {
        const auto* label = window.findChild<QLabel*>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromUtf8(caption)) << name;
    }
    EXPECT_EQ(window.fraStudyInformation()->title(), QStringLiteral("Studien Informationen:"));
    EXPECT_EQ(window.cmdSend()->text(), QStringLiteral("Studie senden"));
    EXPECT_EQ(window.cmdShowStudies()->text(), QStringLiteral("Aktuelle Studien anzeigen"));

    // families() is the family that was asked for, not the one resolved, so this check holds even
    // on a machine without Tahoma.
    EXPECT_EQ(window.font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_EQ(window.txtSurName()->font().pointSizeF(), 12.0);
    EXPECT_FALSE(window.txtSurName()->font().bold());
    EXPECT_TRUE(window.cmdSend()->font().bold());
    EXPECT_TRUE(window.cmdShowStudies()->font().bold());
    EXPECT_EQ(window.cmdSend()->font().pointSizeF(), 12.0);
    EXPECT_EQ(window.gridView()->font().pointSizeF(), 9.75);
}

TEST(MainWindow, MenusAndWindowButtons) {
    TempAppDir app;
    frmMain window;
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Datei"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Ansicht"));
    EXPECT_EQ(menus[0]->menu()->actions(), QList<QAction*>{window.mnuClose()});
    EXPECT_EQ(menus[1]->menu()->actions(), (QList<QAction*>{window.mnuSettings(), window.mnuPatientSearch()}));
    EXPECT_EQ(window.mnuClose()->text(), QStringLiteral("Schließen"));
    EXPECT_EQ(window.mnuSettings()->text(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(window.mnuPatientSearch()->text(), QStringLiteral("Patient suchen …"));
    EXPECT_EQ(window.mnuPatientSearch()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

    // The window can be minimized but not maximized.
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST(MainWindow, OpensCentredOnTheScreen) {
    TempAppDir app;
    frmMain window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Centred before the window had a frame: the frame's own margins are the tolerance.
    const QPoint offset = window.frameGeometry().center() - window.screen()->availableGeometry().center();
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    // manhattanLength adds |dx| and |dy|; with a frame 8 pixels wider and 31 taller than the
    // client area, an offset of up to 41 pixels passes.
    EXPECT_LE(offset.manhattanLength(), 2 + frame.width() + frame.height());
}

TEST(MainWindow, TabKeyWalksTheControlsInTheirOrder) {
    TempAppDir app;
    frmMain window;
    window.show();
    // Key presses reach the focus widget only in the active window, so the test waits for
    // activation before tabbing.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 10000));
    window.gridView()->setFocus();

    const QStringList names{"gridView", "txtStudyDate", "txtPatientID", "dtpDOB", "txtSurName", "txtName",
                            "cboSex", "txtDescription", "dcmViewer", "cmdSend", "cmdShowStudies"};
    const auto namedFocus = [&] {
        // Climbs from the focus widget to the nearest named ancestor, since focus can sit on an
        // inner child such as the combo box's line edit or a part of the date field.
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            if (names.contains(w->objectName()))
                return w->objectName();
        return QString();
    };
    QStringList visited{namedFocus()};
    // A control may take more than one Tab inside (the date field's parts); the walk
    // ends when it is back at the start.
    for (int step = 0; step < 3 * names.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString name = namedFocus();
        if (name == visited.first())
            break;
        // Repeated names are collapsed, so a control that takes several Tabs is counted once; with
        // 11 names the walk stops after at most 33 Tabs.
        if (name != visited.last())
            visited << name;
    }
    QStringList expected = names;
    if (!visited.contains(QStringLiteral("dcmViewer")))
        expected.removeAll(QStringLiteral("dcmViewer")); // a viewer that takes no focus is skipped
    EXPECT_EQ(visited, expected);
}

TEST(MainWindow, StartUpDebugLinesFollowTheDebugSetting) {
    const struct {
        const char* settings;
        bool logged;
    } cases[] = {
        {"[General]\r\nDebug=1\r\n", true},  {"[General]\r\nDebug=0\r\n", false},
        {"[General]\r\nDebug=true\r\n", false}, {"[General]\r\nDebug=\r\n", false},
        {"[General]\r\nDBServer=x\r\n", false}, {nullptr, false},
    };
    // Only the literal "1" turns on the start-up lines; "true", an empty value, a missing key and
    // a missing Settings.ini all log nothing and report no error.
    for (const auto& c : cases) {
        TempAppDir app;
        if (c.settings)
            app.writeSettings(c.settings);
        frmMain window;
        const QStringList expected =
            c.logged ? QStringList{"Load Settings", "Load Settings done"} : QStringList{};
        EXPECT_EQ(app.debugLines(), expected) << (c.settings ? c.settings : "(no Settings.ini)");
        EXPECT_TRUE(app.errorLines().isEmpty());
        EXPECT_TRUE(app.messages().empty());
    }
}

TEST(MainWindow, UnreadableSettingsAreReportedAndTheWindowStillComesUp) {
    TempAppDir app;
    // A folder where the file should be: it exists but cannot be read as a file.
    ASSERT_TRUE(QDir(app.path()).mkdir(QStringLiteral("Settings.ini")));
    const ReportWatch watch(app);
    frmMain window;
    EXPECT_TRUE(watch.oneReport(QStringLiteral("LoadConfig"), ErrorNumber::FileAccess));
    // Even after the report, the window still builds its six columns and three sex items.
    EXPECT_EQ(window.gridView()->ColumnCount(), 6);
    EXPECT_EQ(window.cboSex()->count(), 3);
}

TEST(MainWindow, CloseMenuAndCloseBoxBothJustCloseTheWindow) {
    const std::pair<const char*, void (*)(frmMain&)> ways[] = {
        {"menu", [](frmMain& w) { w.mnuClose()->trigger(); }},
        {"close box", [](frmMain& w) { w.close(); }},
    };
    for (const auto& [way, closeIt] : ways) {
        TempAppDir app;
        app.writeSettings("[Local]\r\nLocalAET=A\r\n");
        frmMain window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A changed field must not trigger a question or a save when the window closes.
        window.txtSurName()->setText(QStringLiteral("Geändert"));
        closeIt(window);
        EXPECT_FALSE(window.isVisible()) << way;
        EXPECT_TRUE(app.messages().empty()) << way;
        // QDir::Files lists files only, so the folder must still hold nothing but the Settings.ini
        // written above.
        EXPECT_EQ(QDir(app.path()).entryList(QDir::Files), QStringList{"Settings.ini"}) << way;
    }
}

} // namespace
