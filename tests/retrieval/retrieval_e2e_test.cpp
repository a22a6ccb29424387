// Today's studies, sorting and retrieval through the real main window, against a
// real Orthanc archive on loopback.
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/NullableDateEdit.h"
#include "net/RemoteQuery.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/SilentPeer.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace morvane;
using namespace morvane::test;

namespace {

// DICOM form yyyyMMdd, for studies the list of today must leave out.
QString yesterday() { return QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")); }

// Today's ultrasound study; the default birth date 19800102 is listed as 02.01.1980.
ImageRecipe ultrasound(const QString& name, const QString& birthDate = QStringLiteral("19800102")) {
    ImageRecipe recipe = StudyFactory::ultrasoundOfToday(name);
    recipe.patientBirthDate = birthDate;
    return recipe;
}

// The study UIDs the archive answers, in its own order, for the same keys the list asks.
QStringList archiveOrder(const Workplace& place) {
    // Makes its own STUDY-level C-FIND with the list's keys: modality US (0008,0060) and today's
    // Study Date (0008,0020). The list's UID column is compared with this answer order, so the
    // list must not reorder the answers.
    RemoteQuery query;
    query.Node = QStringLiteral("127.0.0.1");
    query.Port = place.archive->dicomPort();
    query.CalledAE = QStringLiteral("ARCHIV");
    query.CallingAE = QStringLiteral("MORVANE");
    query.QueryRoot = QStringLiteral("STUDY");
    Image& identifier = query.GetQueryDataSet();
    identifier.SetAttribute(0x0008, 0x0060, QStringLiteral("US"));
    identifier.SetAttribute(0x0008, 0x0020, StudyFactory::today());
    identifier.SetAttribute(0x0008, 0x0052, QStringLiteral("STUDY"));
    QStringList uids;
    for (Image& answer : query.ExecuteFind(identifier))
        uids << answer.StudyInstanceUID();
    return uids;
}

class RetrievalTest : public ::testing::Test {
protected:
    Workplace place;
    StudyGrid& grid() { return *place.window->gridView(); }
    DicomViewer& viewer() { return *place.window->dcmViewer(); }
    frmMain& window() { return *place.window; }
};

// Five studies are stored, but only the three ultrasound studies of today may be listed. The CT is
// left out by modality and US^GESTERN by date.
TEST_F(RetrievalTest, ListShowsExactlyTodaysUltrasoundStudiesInTheArchivesOrder) {
    const auto muster = place.storeStudy(StudyFactory::threeImagesTwoSeries(ultrasound(QStringLiteral("MUSTER^ERIKA^^^"))));
    ImageRecipe latin1 = ultrasound(QStringLiteral("Öztürk^Jürgen"));
    latin1.characterSet = QStringLiteral("ISO_IR 100");
    place.storeImage(latin1);
    // Stored in the default character set; the list must still decode it.
    place.storeImage(ultrasound(QStringLiteral("Yılmaz^Ayşe"))); // not representable in Latin-1
    ImageRecipe ct = ultrasound(QStringLiteral("CT^HEUTE"));
    ct.modality = QStringLiteral("CT");
    place.storeImage(ct);
    ImageRecipe old = ultrasound(QStringLiteral("US^GESTERN"));
    old.studyDate = yesterday();
    place.storeImage(old);

    place.showStudies();

    EXPECT_TRUE(place.app.messages().empty());
    ASSERT_EQ(grid().RowCount(), 3);
    EXPECT_EQ(place.column(1), archiveOrder(place));
    // indexOf counts from 0 and grid rows from 1, hence +1. A UID that is not found gives 0, which
    // the ASSERT catches.
    const int musterRow = place.column(1).indexOf(muster[0].studyInstanceUID) + 1;
    ASSERT_GT(musterRow, 0);
    // Each '^' becomes a space and trailing spaces are kept: "MUSTER^ERIKA^^^" shows as "MUSTER
    // ERIKA" plus three spaces.
    EXPECT_EQ(grid().CellText(musterRow, 2), QStringLiteral("MUSTER ERIKA   "));
    EXPECT_EQ(grid().CellText(musterRow, 3), muster[0].patientID);
    EXPECT_EQ(grid().CellText(musterRow, 4), QStringLiteral("02.01.1980"));
    EXPECT_EQ(grid().CellText(musterRow, 5), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(grid().CellText(musterRow, 6), QStringLiteral("10:15:00"));
    EXPECT_TRUE(place.column(2).contains(QStringLiteral("Öztürk Jürgen")));
    EXPECT_TRUE(place.column(2).contains(QStringLiteral("Yılmaz Ayşe")));
    EXPECT_TRUE(place.app.debugLines().contains(QStringLiteral("Start Getting studies")));
    EXPECT_TRUE(place.app.debugLines().contains(QStringLiteral("Fill Study List")));
}

TEST_F(RetrievalTest, ArchiveWithoutTodaysStudiesGivesThePlaceholderRow) {
    ImageRecipe old = ultrasound(QStringLiteral("US^GESTERN"));
    old.studyDate = yesterday();
    place.storeImage(old);
    place.showStudies();
    // Only yesterday's study exists, so the list gets one placeholder row with no UID, the "Fill
    // Study List" step is skipped, and grid updates are switched back on.
    ASSERT_EQ(grid().RowCount(), 1);
    EXPECT_EQ(place.column(2), QStringList{QStringLiteral("keine Daten")});
    EXPECT_EQ(grid().CellText(1, 1), QString());
    EXPECT_FALSE(place.app.debugLines().contains(QStringLiteral("Fill Study List")));
    EXPECT_TRUE(grid().updatesEnabled());
}

TEST_F(RetrievalTest, HeaderClicksAlternatePerColumnAndSurviveANewQuery) {
    place.storeImage(ultrasound(QStringLiteral("Bauer^Anna"), QStringLiteral("19800102")));
    place.storeImage(ultrasound(QStringLiteral("Adler^Ben"), QStringLiteral("19750315")));
    place.storeImage(ultrasound(QStringLiteral("Zorn^Clara"), QStringLiteral("19901201")));
    place.showStudies();
    const QStringList ascending = {QStringLiteral("Adler Ben"), QStringLiteral("Bauer Anna"), QStringLiteral("Zorn Clara")};
    const QStringList descending = {ascending[2], ascending[1], ascending[0]};

    // Each click on the same header flips the direction, starting ascending: ascending,
    // descending, ascending.
    place.clickHeader(2);
    EXPECT_EQ(place.column(2), ascending);
    place.clickHeader(2);
    EXPECT_EQ(place.column(2), descending);
    place.clickHeader(2);
    EXPECT_EQ(place.column(2), ascending);

    // Birth dates sort in time order, not in the order of their dd.MM.yyyy text.
    place.clickHeader(4);
    // Sorted as dd.MM.yyyy text, "01.12.1990" would come first; sorting by value puts 1975 first.
    EXPECT_EQ(place.column(4), (QStringList{"15.03.1975", "02.01.1980", "01.12.1990"}));
    place.clickHeader(4);
    EXPECT_EQ(place.column(4), (QStringList{"01.12.1990", "02.01.1980", "15.03.1975"}));

    // The name column was last sorted ascending: after a new query it sorts descending.
    place.showStudies();
    place.clickHeader(2);
    EXPECT_EQ(place.column(2), descending);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is gone after sorting";
    EXPECT_TRUE(place.app.messages().empty());
}

TEST_F(RetrievalTest, DoubleClickRetrievesThatRowsStudyAndFillsTheFieldsFromImageOne) {
    ImageRecipe first = ultrasound(QStringLiteral("Müller-Lüdenscheidt^Jörg^Maria^Dr"));
    first.patientID = QStringLiteral("PID-ÄÖ");
    first.patientSex = QStringLiteral("M");
    first.studyDescription = QStringLiteral("Schilddrüse");
    first.patientBirthDate = QStringLiteral("19641231");
    const auto study = place.storeStudy(StudyFactory::threeImagesTwoSeries(first));
    place.storeImage(ultrasound(QStringLiteral("Adler^Ben")));
    place.showStudies();
    // One click sorts names ascending: Adler is row 1 and the three-image Müller study row 2.
    place.clickHeader(2); // sorted: Adler first, Müller second
    ASSERT_EQ(grid().CellText(2, 1), study[0].studyInstanceUID);

    place.retrieveRow(2);

    EXPECT_TRUE(place.app.messages().empty()) << place.app.messages().front().text.toStdString();
    // All three images of the chosen study arrive, and image 1 belongs to it.
    ASSERT_EQ(viewer().GetImages().Count(), 3);
    EXPECT_EQ(viewer().GetImages().GetImage(1).StudyInstanceUID(), study[0].studyInstanceUID);
    EXPECT_EQ(window().retrieval().originalStudyUID, study[0].studyInstanceUID);
    // Four name parts with a hyphen: only the first two are kept, hyphen included.
    EXPECT_EQ(window().txtSurName()->text(), QStringLiteral("Müller-Lüdenscheidt"));
    EXPECT_EQ(window().txtName()->text(), QStringLiteral("Jörg"));
    EXPECT_EQ(window().txtPatientID()->text(), QStringLiteral("PID-ÄÖ"));
    EXPECT_EQ(window().txtStudyDate()->text(), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(window().dtpDOB()->Value(), QDate(1964, 12, 31));
    EXPECT_EQ(window().cboSex()->currentText(), QStringLiteral("M"));
    EXPECT_EQ(window().txtDescription()->text(), QStringLiteral("Schilddrüse"));

    const QStringList lines = place.app.debugLines();
    const QString received = QStringLiteral("Image Received on Port ") + QString::number(place.localPort);
    // Every received image logs one receive line and one "Fill information fields done", so the
    // fields are filled once per image: three times here.
    EXPECT_EQ(lines.count(received), 3);
    EXPECT_EQ(lines.count(QStringLiteral("Fill information fields done")), 3);
    EXPECT_LT(lines.indexOf(QStringLiteral("Get Study")), lines.indexOf(received));
    // "Association Closed" is the last line, after which nothing may still accept connections on
    // the local port.
    EXPECT_EQ(lines.last(), QStringLiteral("Association Closed"));
    EXPECT_FALSE(portAccepts(place.localPort)) << "the listener closes its port after the association";
}

TEST_F(RetrievalTest, PlaceholderDoubleClickSendsNothingAndKeepsTheImages) {
    place.storeStudy(StudyFactory::threeImagesTwoSeries(ultrasound(QStringLiteral("Eins^Erste"))));
    place.showStudies();
    place.retrieveRow(1);
    ASSERT_EQ(viewer().GetImages().Count(), 3);

    // With the archive cleared, the new query shows only the placeholder row.
    place.archive->clear();
    place.showStudies();
    ASSERT_EQ(place.column(2), QStringList{QStringLiteral("keine Daten")});
    // Any new debug line after this count, such as "Get Study", fails the check below.
    const int linesBefore = static_cast<int>(place.app.debugLines().size());
    place.retrieveRow(1);
    EXPECT_EQ(viewer().GetImages().Count(), 3);
    EXPECT_FALSE(place.window->reception()->IsListening());
    EXPECT_EQ(place.app.debugLines().size(), linesBefore) << "no \"Get Study\"";
    EXPECT_TRUE(place.app.messages().empty());
}

TEST_F(RetrievalTest, SecondRetrievalDropsTheFirstStudysImages) {
    place.storeStudy(StudyFactory::threeImagesTwoSeries(ultrasound(QStringLiteral("Adler^Ben"))));
    const ImageRecipe second = place.storeImage(ultrasound(QStringLiteral("Zorn^Clara")));
    place.showStudies();
    // Sorted by name so row 1 is Adler (three images) and row 2 is Zorn, whatever the archive's
    // order.
    place.clickHeader(2);
    place.retrieveRow(1);
    ASSERT_EQ(viewer().GetImages().Count(), 3);
    place.retrieveRow(2);
    // The second study replaces the first: the count goes from 3 to 1.
    ASSERT_EQ(viewer().GetImages().Count(), 1);
    EXPECT_EQ(viewer().GetImages().GetImage(1).StudyInstanceUID(), second.studyInstanceUID);
    EXPECT_EQ(window().txtSurName()->text(), QStringLiteral("Zorn"));
}

TEST_F(RetrievalTest, DoubleClickOnAnEmptyListDoesNothing) {
    // No query has run, so there is no row to retrieve: no listener starts and no message appears.
    place.retrieveRow(1);
    EXPECT_FALSE(place.window->reception()->IsListening());
    EXPECT_TRUE(place.app.messages().empty());
}

// breakIt spoils a setting or the archive, act triggers the action, and procedure with number is
// the single report expected.
struct FailureCase {
    const char* name;
    std::function<void(Workplace&)> breakIt;
    std::function<void(Workplace&)> act;
    const char* procedure;
    ErrorNumber number;
};

// Every case gets a new Workplace with one listed study. After the break and the action there must
// be exactly one report, the same list, no listener and no busy cursor.
TEST(RetrievalFailures, EachIsReportedOnceAndTheListStays) {
    const std::vector<FailureCase> cases = {
        {"RemotePort not a number", [](Workplace&) { Settings.RemotePort = QStringLiteral("abc"); },
         [](Workplace& p) { p.showStudies(); }, "frmMain_cmdShowStudies_Click", ErrorNumber::NotANumber},
        {"archive stopped", [](Workplace& p) { p.archive.reset(); }, [](Workplace& p) { p.showStudies(); },
         "frmMain_cmdShowStudies_Click", ErrorNumber::AssociationFailed},
        {"LocalPort empty", [](Workplace&) { Settings.LocalPort.clear(); }, [](Workplace& p) { p.retrieveRow(1); },
         "gridView_DblClick", ErrorNumber::NotANumber},
        {"RemotePort not a number on retrieval", [](Workplace&) { Settings.RemotePort = QStringLiteral("abc"); },
         [](Workplace& p) { p.retrieveRow(1); }, "gridView_DblClick", ErrorNumber::NotANumber},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workplace place;
        place.storeImage(ultrasound(QStringLiteral("Bleibt^Da")));
        place.showStudies();
        const QStringList before = place.column(1);
        ASSERT_EQ(before.size(), 1);

        // Broken only after the list is shown, so the failure hits the action and not the setup.
        c.breakIt(place);
        // Started after breakIt, so only reports from act count.
        const ReportWatch watch(place.app);
        c.act(place);

        EXPECT_TRUE(watch.oneReport(QLatin1String(c.procedure), c.number));
        EXPECT_EQ(place.column(1), before);
        EXPECT_FALSE(place.window->reception()->IsListening());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST(RetrievalFailures, SilentArchiveEndsInAReportWhileTheWindowKeepsWorking) {
    Workplace place;
    SilentPeer silent;
    Settings.RemotePort = QString::number(silent.port());
    // A 50 ms timer counts ticks. More than 5 ticks means the event loop ran for at least about
    // 250 ms while showStudies was waiting.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    bool clickDuringWait = false;
    const ReportWatch watch(place.app);
    // A click on "Studie senden" while the query waits must not start a send.
    QTimer::singleShot(500, [&] {
        clickDuringWait = true;
        QTest::mouseClick(place.window->cmdSend(), Qt::LeftButton);
    });

    place.showStudies();

    EXPECT_TRUE(clickDuringWait);
    EXPECT_GT(ticks, 5) << "the GUI thread kept running during the wait";
    // Only the query's own failure, no send.
    EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdShowStudies_Click"), ErrorNumber::NetworkTimeout));
}

} // namespace
