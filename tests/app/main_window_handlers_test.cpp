// The main window's handlers reached through its real controls: each one runs its
// action and reports a failure under its own procedure name. No peer is needed:
// the failures come from settings and fields that the actions refuse.
#include "app/frmMain.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "dicom/Image.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/GridClicks.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/TempAppDir.h"
#include "retrieval/StudyListColumns.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

// Appends one row and fills only the UID and patient-name columns, which is all the double-click
// and sort tests need; the other columns stay empty.
void addStudy(StudyGrid& grid, const QString& uid, const QString& name) {
    const int row = grid.AddRow();
    grid.SetCell(row, studyColumn::StudyUID, uid);
    grid.SetCell(row, studyColumn::PatientName, name);
}

// Double-clicks the patient-name cell of the given row, the same cell a user would hit in the
// study list.
void doubleClickRow(StudyGrid& grid, int row) { doubleClickCell(grid, row, studyColumn::PatientName); }

// Used by the sort test to compare the patient names in the order columnTexts gives them after
// each header click.
QStringList names(const StudyGrid& grid) { return columnTexts(grid, studyColumn::PatientName); }

// Gives one image with fixed patient data, so the tests can check every field the window fills
// from it.
std::unique_ptr<Image> exampleImage() {
    auto image = std::make_unique<Image>();
    // The caret splits the DICOM person name into surname and given name, so the handlers are
    // expected to show "Müller" and "Jörg" in two boxes.
    image->SetPatientName(QStringLiteral("Müller^Jörg"));
    image->SetPatientID(QStringLiteral("0815"));
    image->SetPatientSex(QStringLiteral("M"));
    image->SetStudyDescription(QStringLiteral("Sonographie Abdomen"));
    image->SetPatientBirthDate(QDate(1958, 3, 2));
    // (0008,0020) is the DICOM Study Date, written as the raw YYYYMMDD string so the tests see the
    // conversion, e.g. 20240307 becomes 07.03.2024 in txtStudyDate.
    image->SetAttribute(0x0008, 0x0020, QStringLiteral("20240307"));
    return image;
}

// Fixture for tests that need one shown window built after Settings.ini is written; app is
// declared before window, so the window is destroyed first and the folder outlives it.
class MainWindowHandlers : public ::testing::Test {
protected:
    // The settings must be written before frmMain is constructed, because the window reads
    // Settings.ini while it is being built.
    void start(const QByteArray& settings) {
        app.writeSettings(settings);
        window = std::make_unique<frmMain>();
        window->show();
        // Waits until the offscreen platform exposes the window, so clicks and emitted signals
        // reach a widget that is really shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    TempAppDir app;
    std::unique_ptr<frmMain> window;
};

// Each case builds its own folder and window, so the refused setting of one case cannot reach the
// next.
TEST(MainWindowHandlerFailures, AreReportedUnderTheHandlersName) {
    const struct {
        const char* procedure;
        ErrorNumber number;
        QByteArray settings;
        std::function<void(frmMain&)> act;
    } cases[] = {
        {"frmMain_cmdShowStudies_Click", ErrorNumber::NotANumber, "[Remote]\r\nRemotePort=vier\r\n",
         [](frmMain& w) { QTest::mouseClick(w.cmdShowStudies(), Qt::LeftButton); }},
        {"gridView_DblClick", ErrorNumber::NotANumber, "[Remote]\r\nRemotePort=vier\r\n",
         [](frmMain& w) {
             // The double-click needs a row to act on; the expected NotANumber shows that the port
             // text "vier" is refused before anything is done with UID 1.2.3.
             addStudy(*w.gridView(), QStringLiteral("1.2.3"), QStringLiteral("Adler"));
             doubleClickRow(*w.gridView(), 1);
         }},
        {"frmMain_cmdSend_Click", ErrorNumber::InvalidDate, "[Remote]\r\nRemotePort=104\r\n",
         [](frmMain& w) {
             // The port is valid here, so the only refusal left is the date: 31 February does not
             // exist.
             w.txtStudyDate()->setText(QStringLiteral("31.02.2024"));
             QTest::mouseClick(w.cmdSend(), Qt::LeftButton);
         }},
    };
    for (const auto& c : cases) {
        TempAppDir folder;
        folder.writeSettings(c.settings);
        frmMain w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const ReportWatch watch(folder);
        c.act(w);
        EXPECT_TRUE(watch.oneReport(QLatin1String(c.procedure), c.number)) << c.procedure;
    }
}

// Debug=0 keeps debug lines out; the check that no messages appear is about the sorting alone.
TEST_F(MainWindowHandlers, HeaderClicksSortTheListUpAndDown) {
    start("[General]\r\nDebug=0\r\n");
    StudyGrid& grid = *window->gridView();
    addStudy(grid, QStringLiteral("1"), QStringLiteral("Bauer"));
    addStudy(grid, QStringLiteral("2"), QStringLiteral("Adler"));
    addStudy(grid, QStringLiteral("3"), QStringLiteral("Conrad"));

    // The first click sorts ascending (Bauer, Adler, Conrad becomes Adler, Bauer, Conrad) and the
    // second reverses it to Conrad, Bauer, Adler.
    clickHeader(grid, 2);
    EXPECT_EQ(names(grid), (QStringList{"Adler", "Bauer", "Conrad"}));
    clickHeader(grid, 2);
    EXPECT_EQ(names(grid), (QStringList{"Conrad", "Bauer", "Adler"}));
    EXPECT_TRUE(app.messages().empty());
}

TEST_F(MainWindowHandlers, AReceivedImageFillsTheFields) {
    start("[Local]\r\nLocalPort=11113\r\n[General]\r\nDebug=1\r\n");
    // Clears the date of birth first, so the 1958 date checked below can only have come from the
    // image and not from the design date.
    window->dtpDOB()->SetNoDate();
    const std::unique_ptr<Image> image = exampleImage();
    // The signal is emitted directly, with the reception as sender; the image stays owned by the
    // unique_ptr.
    emit window->reception()->ImageReceivedAsync(window->reception(), image.get(), 1);

    EXPECT_EQ(window->txtSurName()->text(), QStringLiteral("Müller"));
    EXPECT_EQ(window->txtName()->text(), QStringLiteral("Jörg"));
    EXPECT_EQ(window->txtPatientID()->text(), QStringLiteral("0815"));
    EXPECT_EQ(window->cboSex()->currentText(), QStringLiteral("M"));
    EXPECT_EQ(window->txtDescription()->text(), QStringLiteral("Sonographie Abdomen"));
    EXPECT_EQ(window->dtpDOB()->Value(), std::optional<QDate>(QDate(1958, 3, 2)));
    EXPECT_EQ(window->txtStudyDate()->text(), QStringLiteral("07.03.2024"));
    // The debug line names the port from the [Local] section, 11113 here, which is why LocalPort
    // is set.
    EXPECT_TRUE(app.debugLines().contains(QStringLiteral("Image Received on Port 11113")));
    EXPECT_TRUE(app.messages().empty());
}

TEST_F(MainWindowHandlers, ClosedAssociationFillsTheFieldsFromTheFirstImage) {
    start("[General]\r\nDebug=1\r\n");
    // The viewer's list holds one image when the association closes, and the handler takes the
    // fields from that image.
    window->dcmViewer()->GetImages().append(exampleImage());
    emit window->reception()->AssociationClosed(window->reception());

    EXPECT_EQ(window->txtSurName()->text(), QStringLiteral("Müller"));
    EXPECT_EQ(window->dtpDOB()->Value(), std::optional<QDate>(QDate(1958, 3, 2)));
    // "Association Closed" must be the last debug line, so nothing is logged after it in this
    // handler.
    EXPECT_EQ(app.debugLines().last(), QStringLiteral("Association Closed"));
    EXPECT_TRUE(app.messages().empty());
}

} // namespace
