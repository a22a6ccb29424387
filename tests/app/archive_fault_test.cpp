// The archive misbehaving, seen through the real main window: an archive that
// refuses the association, one that stays silent, one that aborts a retrieval or
// sends malformed data, one that sends the study elsewhere. Each ends in one error
// report; the window works on; the archive (Orthanc) and the database (PostgreSQL)
// lose nothing that the operator did not send anew.
#include "fixtures/RandomBytes.h"
#include "fixtures/ReportWatch.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/ScriptedArchive.h"
#include "fixtures/SilentPeer.h"
#include "fixtures/StoreScp.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <functional>
#include <map>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");

// Instances per Study Instance UID, as the archive holds them.
std::map<QString, int> holdings(OrthancServer& archive) {
    std::map<QString, int> studies;
    for (const StoredInstance& instance : archive.instances())
        ++studies[instance.tag("StudyInstanceUID")];
    return studies;
}

QByteArray garbage(int size) { return randomBytes(size, 4711); }

// A real Orthanc that checks the called AE title, as the production archive does,
// knowing this workstation as MORVANE; a real PostgreSQL behind "SQL Server".
class ArchiveFaults : public ::testing::Test {
protected:
    PostgresServer database;
    Workplace place;

    void SetUp() override {
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), place.localPort}};
        options.checkCalledAet = true;
        place.archive = std::make_unique<OrthancServer>(options);
        Settings.RemotePort = QString::number(place.archive->dicomPort());
        database.useAsArchive(Settings);
    }

    frmMain& window() { return *place.window; }
    DicomViewer& viewer() { return *place.window->dcmViewer(); }

    // A new study of three images in the archive, its row in the database beside
    // another study's, and the list queried; returns the study.
    std::vector<ImageRecipe> listNewStudy(const QString& name) {
        const std::vector<ImageRecipe> study = place.storeStudy(StudyFactory::threeImagesTwoSeries(StudyFactory::ultrasoundOfToday(name)));
        database.setStudies({study[0].studyInstanceUID, otherStudy});
        place.showStudies();
        return study;
    }

    int rowOf(const ImageRecipe& image) const { return static_cast<int>(place.column(1).indexOf(image.studyInstanceUID)) + 1; }

    void typeCorrections() {
        window().txtSurName()->setText(QStringLiteral("Korrigiert"));
        window().txtName()->setText(QStringLiteral("Jörg"));
        window().txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    }
};

struct Outage {
    const char* name;
    ErrorNumber number;
    std::function<void()> breakIt;
    bool alsoQuery; // the silent archive's query is covered by the retrieval tests
};

TEST_F(ArchiveFaults, RefusedOrSilentArchiveIsReportedOnceAndTheSameStudyIsSentWhenItAnswersAgain) {
    SilentPeer silent;
    const std::vector<Outage> outages = {
        {"archive refuses the called AE title", ErrorNumber::AssociationRejected,
         [] { Settings.RemoteAET = QStringLiteral("FALSCH"); }, true},
        {"archive is silent", ErrorNumber::NetworkTimeout, [&] { Settings.RemotePort = QString::number(silent.port()); }, false},
    };
    const SettingsRecord working = Settings;
    int number = 0;
    for (const Outage& outage : outages) {
        SCOPED_TRACE(outage.name);
        Settings = working;
        const std::vector<ImageRecipe> study = listNewStudy(QStringLiteral("Ahrens^Lena%1").arg(++number));
        place.retrieveRow(rowOf(study[0]));
        ASSERT_EQ(viewer().GetImages().Count(), 3);
        const std::map<QString, int> before = holdings(*place.archive);
        typeCorrections();

        outage.breakIt();
        {
            const ReportWatch watch(place.app);
            place.send();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), outage.number));
            EXPECT_TRUE(watch.text().contains(QStringLiteral("C-STORE"))) << watch.text().toStdString();
        }
        EXPECT_EQ(holdings(*place.archive), before) << "nothing was stored";
        EXPECT_EQ(database.studyUids(), QStringList{otherStudy}) << "the row goes before the send";
        EXPECT_EQ(viewer().GetImages().Count(), 3) << "the study stays for another try";
        EXPECT_EQ(window().txtSurName()->text(), QStringLiteral("Korrigiert"));
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // The archive answers again: the next press sends the whole corrected study.
        Settings = working;
        place.app.clearMessages();
        place.send();
        ASSERT_EQ(place.app.messages().size(), 1u);
        EXPECT_EQ(place.app.messages()[0].icon, MessageIcon::Information) << place.app.messages()[0].text.toStdString();
        std::map<QString, int> after = holdings(*place.archive);
        EXPECT_EQ(after[study[0].studyInstanceUID], 3) << "the original study stays in the archive";
        EXPECT_EQ(after.size(), before.size() + 1) << "one corrected study more";
        EXPECT_EQ(database.studyUids(), QStringList{otherStudy});

        // The archive goes away again while a study is being retrieved.
        outage.breakIt();
        {
            const ReportWatch watch(place.app);
            place.retrieveRow(rowOf(study[0]));
            EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), outage.number));
            EXPECT_TRUE(watch.text().contains(QStringLiteral("C-MOVE"))) << watch.text().toStdString();
        }
        EXPECT_EQ(viewer().GetImages().Count(), 0);
        EXPECT_FALSE(place.window->reception()->IsListening());
        EXPECT_FALSE(portAccepts(place.localPort)) << "the listener's port is closed";
        const QStringList listed = place.column(1);
        if (outage.alsoQuery) {
            const ReportWatch watch(place.app);
            place.showStudies();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdShowStudies_Click"), outage.number));
            EXPECT_EQ(place.column(1), listed) << "the list stays as it was";
        }

        // And comes back: the window works on.
        Settings = working;
        const ReportWatch watch(place.app);
        place.retrieveRow(rowOf(study[0]));
        EXPECT_TRUE(watch.noReport());
        EXPECT_EQ(viewer().GetImages().Count(), 3);
    }
}

struct BrokenMove {
    const char* name;
    // The data sets the archive sends, given the files of the study's three images.
    std::function<std::vector<QByteArray>(const QStringList& files)> dataSets;
    bool abortAfterSending;
    ErrorNumber number;
    int claimedCompleted = -1; // what the final C-MOVE response counts; -1: what arrived
};

TEST_F(ArchiveFaults, RetrievalThatBreaksOffLeavesNothingToSendAndTheNextRetrievalWorks) {
    const std::vector<BrokenMove> cases = {
        {"archive aborts after the first of three images",
         [](const QStringList& files) { return std::vector<QByteArray>{ScriptedArchive::dataSetOf(files[0])}; }, true,
         ErrorNumber::AssociationFailed},
        {"archive sends bytes that are no data set", [](const QStringList&) { return std::vector<QByteArray>{garbage(3000)}; },
         false, ErrorNumber::MoveIncomplete},
        {"archive sends a truncated data set",
         [](const QStringList& files) {
             const QByteArray whole = ScriptedArchive::dataSetOf(files[0]);
             return std::vector<QByteArray>{whole.left(whole.size() / 2)};
         },
         false, ErrorNumber::MoveIncomplete},
        {"archive delivers one of three images and counts three",
         [](const QStringList& files) { return std::vector<QByteArray>{ScriptedArchive::dataSetOf(files[0])}; }, false,
         ErrorNumber::MoveIncomplete, 3},
    };
    const SettingsRecord working = Settings;
    int number = 0;
    for (const BrokenMove& c : cases) {
        SCOPED_TRACE(c.name);
        Settings = working;
        const std::vector<ImageRecipe> study = listNewStudy(QStringLiteral("Brandt^Ole%1").arg(++number));
        QStringList files;
        for (const ImageRecipe& image : study)
            files << StudyFactory::writeFile(image, place.files.path());
        const std::map<QString, int> before = holdings(*place.archive);
        window().txtSurName()->setText(QStringLiteral("Unverändert"));
        window().txtPatientID()->setText(QStringLiteral("PID-VORHER"));

        ScriptedArchive scripted({place.localPort, c.dataSets(files), c.abortAfterSending, {}, c.claimedCompleted});
        Settings.RemotePort = QString::number(scripted.port());
        {
            const ReportWatch watch(place.app);
            place.retrieveRow(rowOf(study[0]));
            EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), c.number));
        }
        EXPECT_EQ(scripted.moveRequests(), 1);
        EXPECT_EQ(viewer().GetImages().Count(), 0) << "an incomplete study is not kept";
        EXPECT_FALSE(place.window->reception()->IsListening());
        EXPECT_FALSE(portAccepts(place.localPort)) << "the listener's port is closed";
        // Nothing of the dropped study (or of the one before it) stays in the fields.
        EXPECT_TRUE(window().txtSurName()->text().isEmpty()) << window().txtSurName()->text().toStdString();
        EXPECT_TRUE(window().txtPatientID()->text().isEmpty()) << window().txtPatientID()->text().toStdString();
        EXPECT_TRUE(window().txtName()->text().isEmpty());
        EXPECT_TRUE(window().txtDescription()->text().isEmpty());
        EXPECT_TRUE(window().txtStudyDate()->text().isEmpty());

        // Sending now would delete the study's row and send only what arrived.
        Settings = working;
        window().txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        {
            const ReportWatch watch(place.app);
            place.send();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::NoImage));
        }
        EXPECT_EQ(database.studyUids().size(), 2) << "the study's row stays";
        EXPECT_EQ(holdings(*place.archive), before) << "nothing was sent";

        // The archive itself delivers the study.
        const ReportWatch watch(place.app);
        place.retrieveRow(rowOf(study[0]));
        EXPECT_TRUE(watch.noReport());
        ASSERT_EQ(viewer().GetImages().Count(), 3);
        EXPECT_EQ(viewer().GetImages().GetImage(1).StudyInstanceUID(), study[0].studyInstanceUID);
    }
}

// The archive listed three images of the study (Orthanc's C-FIND answer) and its
// C-MOVE delivers one and counts one: the list's count refuses the study all the same.
TEST_F(ArchiveFaults, AStudyArrivingWithFewerImagesThanTheListCountedIsRefusedAndItsRowStays) {
    const std::vector<ImageRecipe> study = listNewStudy(QStringLiteral("Zählung^Eva"));
    ASSERT_EQ(window().gridView()->RowData(rowOf(study[0])), QVariant(3)) << "Orthanc counts the study's images";
    ScriptedArchive scripted(
        {place.localPort, {ScriptedArchive::dataSetOf(StudyFactory::writeFile(study[0], place.files.path()))}, false, {}});
    Settings.RemotePort = QString::number(scripted.port());
    {
        const ReportWatch watch(place.app);
        place.retrieveRow(rowOf(study[0]));
        EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), ErrorNumber::MoveIncomplete));
        EXPECT_TRUE(watch.text().contains(QStringLiteral("1 gesendete Bilder und 3 Bilder in der Studie, angekommen sind 1")))
            << watch.text().toStdString();
    }
    EXPECT_EQ(viewer().GetImages().Count(), 0);
    EXPECT_TRUE(window().txtSurName()->text().isEmpty());
    EXPECT_TRUE(place.window->retrieval().jobFolder.isEmpty());
    EXPECT_TRUE(jobFolders().isEmpty()) << "no job of a study with holes";

    typeCorrections();
    const ReportWatch watch(place.app);
    place.send();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::NoImage));
    EXPECT_EQ(database.studyUids().size(), 2) << "the study's row stays";
}

// A C-STORE success says the archive received an image, not that it keeps it. The
// archive here answers success for the first copies of one image and forgets them;
// only what it lists at IMAGE level counts, a lost image is sent again once a press,
// and the job folder goes only once every image is listed.
TEST_F(ArchiveFaults, AnImageTheArchiveSaysItStoredButDoesNotHoldIsSentAgainAndTheJobEndsOnlyWhenAllAreConfirmed) {
    struct Case {
        const char* name;
        int forgets;       // copies of the first image the archive forgets
        int pressesNeeded; // "Studie senden" until the success box
    };
    const Case cases[] = {{"forgotten once", 1, 1}, {"forgotten twice", 2, 2}};
    const SettingsRecord working = Settings;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings = working;
        const std::vector<ImageRecipe> study = listNewStudy(QStringLiteral("Vergesslich^Vera%1").arg(++number));
        place.retrieveRow(rowOf(study[0]));
        ASSERT_EQ(viewer().GetImages().Count(), 3);
        typeCorrections();
        ScriptedArchive::Script script;
        script.forgetsFirstImage = c.forgets;
        ScriptedArchive forgetful(script);
        Settings.RemotePort = QString::number(forgetful.port());
        const auto auditBefore = place.app.auditLines().size();

        if (c.pressesNeeded == 2) {
            const ReportWatch watch(place.app);
            place.send();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), ErrorNumber::StoreIncomplete));
            EXPECT_TRUE(watch.text().contains(QStringLiteral("bestätigt 1 von 3"))) << watch.text().toStdString();
            ASSERT_EQ(jobFolders().size(), 1) << "the study stays here";
            const JobJournal kept = readJournal(jobFolders()[0]);
            EXPECT_EQ(kept.state, JobState::SendAttempted);
            EXPECT_EQ(kept.storedCount(), 2);
            const QJsonObject failed = place.app.auditLines().back();
            EXPECT_TRUE(failed.value("result").toString().startsWith(QStringLiteral("failed: ")));
            EXPECT_EQ(failed.value("imagesConfirmed").toInt(), 2);
            EXPECT_EQ(failed.value("confirmation").toString(), QStringLiteral("query"));
        }
        place.app.clearMessages();
        place.send();
        ASSERT_EQ(place.app.messages().size(), 1u);
        EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
        EXPECT_TRUE(jobFolders().isEmpty());
        EXPECT_EQ(forgetful.storesAnswered(), 3 + c.forgets) << "only the forgotten image went again";
        const std::vector<QJsonObject> audit = place.app.auditLines();
        ASSERT_EQ(audit.size(), auditBefore + static_cast<std::size_t>(c.pressesNeeded));
        EXPECT_EQ(audit.back().value("result").toString(), QStringLiteral("success"));
        EXPECT_EQ(audit.back().value("imagesConfirmed").toInt(), 3);
    }
}

struct MisdirectedMove {
    const char* name;
    std::function<int()> destinationPort; // where the archive's entry for MORVANE points
    ErrorNumber number;
};

TEST_F(ArchiveFaults, ArchiveSendingTheStudyElsewhereIsReportedAndThePortIsClosed) {
    StoreScp otherWorkstation(QStringLiteral("MORVANE"));
    const std::vector<MisdirectedMove> cases = {
        {"nobody listens where the archive sends", [] { return freeLoopbackPort(); }, ErrorNumber::DimseFailure},
        {"another workstation takes the images", [&] { return otherWorkstation.port(); }, ErrorNumber::NoIncomingAssociation},
    };
    const std::vector<ImageRecipe> study = listNewStudy(QStringLiteral("Claasen^Ida"));
    for (const MisdirectedMove& c : cases) {
        SCOPED_TRACE(c.name);
        place.archive->addModality({QStringLiteral("MORVANE"), c.destinationPort()});
        {
            const ReportWatch watch(place.app);
            place.retrieveRow(rowOf(study[0]));
            EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), c.number));
            EXPECT_TRUE(watch.text().contains(study[0].studyInstanceUID) || watch.text().contains(QStringLiteral("MORVANE")))
                << watch.text().toStdString();
        }
        EXPECT_EQ(viewer().GetImages().Count(), 0);
        EXPECT_FALSE(place.window->reception()->IsListening());
        EXPECT_FALSE(portAccepts(place.localPort)) << "the listener's port is closed";

        place.archive->addModality({QStringLiteral("MORVANE"), place.localPort});
        const ReportWatch watch(place.app);
        place.retrieveRow(rowOf(study[0]));
        EXPECT_TRUE(watch.noReport());
        EXPECT_EQ(viewer().GetImages().Count(), 3);
    }
    EXPECT_EQ(otherWorkstation.receivedFiles().size(), 3) << "the misdirected images went to the other workstation";
}

} // namespace
