// C-FIND and C-MOVE against a real Orthanc: today's ultrasound studies with the
// study list's values and intact umlauts; a whole study moved to DCMTK's storescp.
#include "net/RemoteQuery.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StoreScp.h"
#include "fixtures/StudyFactory.h"
#include "config/Settings.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QTemporaryDir>

#include <map>
#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

// The calling AE title every query in this file presents, including the network-log test, where
// only the called title is wrong.
const QString callingAE = QStringLiteral("MORVANE");

// The fixture shares one archive across every test of the suite. It is started once before the
// first test and stopped once after the last, and SetUp empties it before each test, so a study
// stored by one test never shows up in another test's answers or move counts.
class RemoteQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orthanc = std::make_unique<OrthancServer>(); }
    static void TearDownTestSuite() { orthanc.reset(); }
    // Clearing instead of restarting keeps each test cheap. Without it, the two answers and three
    // moved images asserted below would also count studies left by earlier tests.
    void SetUp() override { orthanc->clear(); }

    static inline std::unique_ptr<OrthancServer> orthanc;
    // Per-test folder where StudyFactory writes each file before it is uploaded; it is removed
    // together with the fixture.
    QTemporaryDir dir;

    // Builds a study-root, study-level query addressed to the shared archive under the fixed
    // calling title. Each test then changes only what it examines, such as the port, the called
    // title or the move fields.
    RemoteQuery query() const {
        RemoteQuery q;
        q.Node = orthanc->host();
        q.Port = orthanc->dicomPort();
        q.CalledAE = orthanc->aeTitle();
        q.CallingAE = callingAE;
        q.QueryRoot = QStringLiteral("STUDY");
        q.QueryLevel = QStringLiteral("STUDY");
        return q;
    }

    // Writes the recipe's file into the per-test folder and uploads it to the archive; no test
    // here uses the returned string.
    QString store(const ImageRecipe& recipe) { return orthanc->upload(StudyFactory::writeFile(recipe, dir.path())); }
};


// Four studies are stored and exactly two must match. The CT study differs only in modality and
// the other ultrasound study only in date. The two matches use different character sets, so their
// non-ASCII names and IDs must come back as the same QStrings that were written.
TEST_F(RemoteQueryTest, FindReturnsTodaysUltrasoundStudiesWithTheirValues) {
    ImageRecipe latin1 = StudyFactory::withNewUids({});
    // Latin-1 in DICOM terms; the second recipe uses UTF-8, so decoding is checked for both
    // character sets.
    latin1.characterSet = QStringLiteral("ISO_IR 100");
    latin1.patientName = QStringLiteral("Müller^Jürgen");
    latin1.patientID = QStringLiteral("PAT-Ä1");
    latin1.patientBirthDate = QStringLiteral("19450508");
    latin1.studyTime = QStringLiteral("081500");
    ImageRecipe utf8 = StudyFactory::withNewUids({});
    utf8.characterSet = QStringLiteral("ISO_IR 192");
    utf8.patientName = QStringLiteral("Größe^Änne");
    utf8.patientID = QStringLiteral("PAT-Ö2");
    utf8.patientBirthDate = QStringLiteral("20011224");
    utf8.studyTime = QStringLiteral("143000");
    // Each of these two recipes differs from the default in exactly one matching key, so its
    // absence from the answers shows that key alone was applied.
    ImageRecipe ctToday = StudyFactory::withNewUids({});
    ctToday.modality = QStringLiteral("CT");
    ImageRecipe usYesterday = StudyFactory::withNewUids({});
    // Uses the same yyyyMMdd form as the date key below, so this study differs from today's only
    // in the date.
    usYesterday.studyDate = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
    for (const ImageRecipe& recipe : {latin1, utf8, ctToday, usYesterday})
        store(recipe);

    RemoteQuery q = query();
    Image& identifier = q.GetQueryDataSet();
    // Matching keys are modality US and today's date; the level attribute repeats the STUDY level
    // that query() already set.
    identifier.SetAttribute(0x0008, 0x0060, QStringLiteral("US"));
    identifier.SetAttribute(0x0008, 0x0020, StudyFactory::today());
    identifier.SetAttribute(0x0008, 0x0052, QStringLiteral("STUDY"));
    const std::vector<Image> answers = q.ExecuteFind(identifier);

    // Answers come in no fixed order, so they are indexed by study instance UID. The stored
    // pointers stay valid because answers is const and never changes after this point.
    std::map<QString, const Image*> byStudy;
    for (const Image& answer : answers)
        byStudy[answer.StudyInstanceUID()] = &answer;
    // A third answer would mean the modality or date key was ignored.
    ASSERT_EQ(answers.size(), 2u);
    for (const ImageRecipe* expected : {&latin1, &utf8}) {
        // The streamed patient name tells which of the two expected studies is missing.
        ASSERT_TRUE(byStudy.count(expected->studyInstanceUID)) << expected->patientName.toStdString();
        const Image& answer = *byStudy[expected->studyInstanceUID];
        EXPECT_EQ(answer.PatientName(), expected->patientName);
        EXPECT_EQ(answer.PatientID(), expected->patientID);
        EXPECT_EQ(answer.PatientBirthDate(), expected->patientBirthDate);
        // Both matching studies were stored with today's date, so the answer is compared with
        // today rather than with the recipe.
        EXPECT_EQ(answer.GetAttribute(0x0008, 0x0020).Value, StudyFactory::today());
        EXPECT_EQ(answer.GetAttribute(0x0008, 0x0030).Value, expected->studyTime);
    }
}

// One study is stored so the archive is not empty. A date matching none of its studies must give
// an empty vector rather than a thrown MorvaneError.
TEST_F(RemoteQueryTest, FindWithoutMatchesIsEmptyNotAnError) {
    store(StudyFactory::withNewUids({}));
    RemoteQuery q = query();
    Image& identifier = q.GetQueryDataSet();
    identifier.SetAttribute(0x0008, 0x0060, QStringLiteral("US"));
    identifier.SetAttribute(0x0008, 0x0020, QStringLiteral("19990101"));
    identifier.SetAttribute(0x0008, 0x0052, QStringLiteral("STUDY"));
    EXPECT_TRUE(q.ExecuteFind(identifier).empty());
}

// Moves a three-image, two-series study to a storescp destination. A second, unrelated study is
// stored alongside it, so receiving more than three files would show the move was not limited to
// MoveStudyUID.
TEST_F(RemoteQueryTest, MoveDeliversEveryImageOfTheStudyAndReportsProgress) {
    StoreScp destination;
    // Registers the destination's AE title and port with the archive, so the title in
    // MoveDestination can be resolved to an address.
    orthanc->addModality({destination.aeTitle(), destination.port()});
    const std::vector<ImageRecipe> study = StudyFactory::threeImagesTwoSeries({});
    for (const ImageRecipe& recipe : study)
        store(recipe);
    store(StudyFactory::withNewUids({})); // another study, which must stay behind

    RemoteQuery q = query();
    q.MoveDestination = destination.aeTitle();
    q.MoveStudyUID = study.front().studyInstanceUID;
    std::vector<std::pair<int, int>> progress;
    // Each (done, total) pair the move reports is collected in order.
    const MoveResult result = q.ExecuteMove([&](int done, int total) { progress.emplace_back(done, total); });

    EXPECT_EQ(result.completed, 3);
    EXPECT_EQ(result.failed, 0);
    ASSERT_FALSE(progress.empty());
    // Only the last report is pinned, and it must read three of three; the number of earlier
    // reports may vary.
    EXPECT_EQ(progress.back(), std::make_pair(3, 3));
    QStringList received;
    for (const QString& file : destination.receivedFiles())
        received << Image::fromFile(file).SOPInstanceUID();
    QStringList sent;
    for (const ImageRecipe& recipe : study)
        sent << recipe.sopInstanceUID;
    // Both lists are sorted so that arrival order does not matter. A missing, duplicated or
    // foreign SOP instance UID still makes them differ.
    received.sort();
    sent.sort();
    EXPECT_EQ(received, sent);
}

// One row of the failing-move table. knownStudy chooses between the stored study and a UID never
// stored, and expectedInMessage is text the error description must contain.
struct MoveFailureCase {
    const char* name;
    bool knownStudy;
    QString destination;
    QString expectedInMessage;
};

// Neither case may deliver anything. The unknown study gives the archive nothing to move, and the
// unknown destination title cannot be resolved. Both must throw MorvaneError with DimseFailure and
// name the archive with its address.
TEST_F(RemoteQueryTest, MoveThatCannotDeliverFailsWithAClearError) {
    StoreScp destination;
    orthanc->addModality({destination.aeTitle(), destination.port()});
    const ImageRecipe recipe = StudyFactory::withNewUids({});
    store(recipe);
    const std::vector<MoveFailureCase> cases = {
        {"unknown study", false, destination.aeTitle(), QStringLiteral("1.2.3.4.5.6.7.8.9")},
        {"unknown destination", true, QStringLiteral("NIEMAND"), QStringLiteral("an NIEMAND")},
    };
    for (const MoveFailureCase& c : cases) {
        RemoteQuery q = query();
        q.MoveDestination = c.destination;
        // The unknown-study UID equals the text the first case expects, so that check proves the
        // description names the requested study.
        q.MoveStudyUID = c.knownStudy ? recipe.studyInstanceUID : QStringLiteral("1.2.3.4.5.6.7.8.9");
        try {
            const MoveResult result = q.ExecuteMove();
            // Reaching this line means ExecuteMove returned normally, which fails the case
            // whatever the completed count.
            ADD_FAILURE() << c.name << ": move succeeded with " << result.completed << " images";
        } catch (const MorvaneError& error) {
            EXPECT_TRUE(error.description().contains(c.expectedInMessage)) << c.name << ": " << error.what();
            EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DimseFailure)) << c.name;
            // Formatted from the fixture's actual DICOM port, so the check holds whatever port the
            // archive was started on.
            EXPECT_TRUE(error.description().contains(QStringLiteral("C-MOVE an ORTHANC (127.0.0.1:%1)").arg(orthanc->dicomPort())))
                << c.name << ": " << error.what();
        }
    }
    // Checked after both cases: an empty destination shows that neither failed move delivered part
    // of a study.
    EXPECT_TRUE(destination.receivedFiles().isEmpty());
}

// One row of the peer-settings table; expected is the error number the failed C-FIND must carry.
struct BadPeerCase {
    const char* name;
    int port; // 0: Orthanc's port
    QString calledAE;
    ErrorNumber expected;
};

// Only the first case reaches the network, and it fails to associate with a free loopback port
// where nothing listens. The other three are settings expected to be rejected as InvalidArgument:
// a port above 65535, a 17-character called title and an empty one. Every error must mention
// C-FIND.
TEST_F(RemoteQueryTest, UnusablePeerSettingsFailBeforeOrAtTheConnection) {
    const std::vector<BadPeerCase> cases = {
        {"nobody listens", freeLoopbackPort(), QStringLiteral("ORTHANC"), ErrorNumber::AssociationFailed},
        {"port out of range", 70000, QStringLiteral("ORTHANC"), ErrorNumber::InvalidArgument},
        {"AE title too long", 0, QStringLiteral("ABCDEFGHIJKLMNOPQ"), ErrorNumber::InvalidArgument},
        {"empty AE title", 0, QString(), ErrorNumber::InvalidArgument},
    };
    for (const BadPeerCase& c : cases) {
        RemoteQuery q = query();
        // Zero keeps the port from query(); any other value replaces it.
        if (c.port != 0)
            q.Port = c.port;
        q.CalledAE = c.calledAE;
        Image& identifier = q.GetQueryDataSet();
        identifier.SetAttribute(0x0008, 0x0052, QStringLiteral("STUDY"));
        try {
            // The result is discarded; only whether the call throws, and with which error,
            // matters.
            q.ExecuteFind(identifier);
            ADD_FAILURE() << c.name << ": query succeeded";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(c.expected)) << c.name << ": " << error.what();
            EXPECT_TRUE(error.description().contains(QStringLiteral("C-FIND"))) << c.name << ": " << error.what();
        }
    }
}

} // namespace

namespace {

// Support's first question when an archive refuses us: what did we propose and why
// was it refused. With Debug on DCMTK's network log answers it in Debug.log; with
// Debug off nothing of it is written.
TEST(NetworkLog, ARefusedAssociationShowsItsNegotiationInDebugLogOnlyWithDebugOn) {
    // With the called-title check enabled, the archive refuses the association because the query's
    // called title is not its own, so no query is ever sent.
    OrthancServer::Options strict;
    strict.checkCalledAet = true;
    OrthancServer archive(strict);
    // Runs the same refused query twice, first with Debug off and then on. A fresh TempAppDir per
    // pass gives each pass its own debug log, so lines from one pass cannot satisfy the other's
    // checks.
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "Debug on" : "Debug off");
        TempAppDir app;
        // Settings is global state; it is set back to false after the loop so later tests do not
        // run with debug logging.
        Settings.Debug = debug;
        RemoteQuery q;
        q.Node = archive.host();
        q.Port = archive.dicomPort();
        q.CalledAE = QStringLiteral("NICHT_ORTHANC");
        q.CallingAE = callingAE;
        q.QueryRoot = QStringLiteral("STUDY");
        q.QueryLevel = QStringLiteral("STUDY");
        Image& identifier = q.GetQueryDataSet();
        // The patient name serves as a marker: finding it in the log would mean data set contents
        // were written, not only the negotiation.
        identifier.SetAttribute(0x0010, 0x0010, QStringLiteral("Geheim^Gerda"));
        EXPECT_THROW(q.ExecuteFind(identifier), MorvaneError);
        const QString log = app.debugLines().join(QLatin1Char('\n'));
        if (!debug) {
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
            continue;
        }
        // The log must show the request, the called title, the proposed study-root FIND abstract
        // syntax, and the rejection with its reason.
        for (const char* expected : {"Requesting Association", "NICHT_ORTHANC",
                                     "Abstract Syntax: =FINDStudyRootQueryRetrieveInformationModel",
                                     "Association Rejected", "Reason: Called AE Title Not Recognized"})
            EXPECT_TRUE(log.contains(QLatin1String(expected))) << expected << " missing in:\n" << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Geheim"))) << "a data set reached the log:\n" << log.toStdString();
        // Both checks run only in the Debug-on pass, where the log is not empty, so an empty log
        // cannot pass them trivially.
        EXPECT_FALSE(log.contains(QStringLiteral("FSM Table"))) << "the wire protocol reached the log:\n" << log.toStdString();
    }
    Settings.Debug = false;
}

} // namespace
