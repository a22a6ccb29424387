// Who gets into the listener: the archive's addresses only, judged before DICOM is
// spoken. The archive (DCMTK's storescu, a DcmSCU) sends from 127.0.0.1; a stranger
// (a raw peer bound to 127.0.0.2, as a second computer would be) tries every way of
// getting in or in the way. The archive's study still arrives whole, and only it.
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "net/StorageListener.h"
#include "fixtures/ArchiveScu.h"
#include "fixtures/LoopbackPeer.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/ScriptedArchive.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString localAE = QStringLiteral("MORVANE");
const QString archiveAddress = QStringLiteral("127.0.0.1");
const QString strangerAddress = QStringLiteral("127.0.0.2");
constexpr int generousMs = 60000; // an upper bound for "does not hang", never a measure

int storescu(int port, const QStringList& files) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("storescu"), QStringList{QStringLiteral("-aet"), QStringLiteral("ARCHIV"), QStringLiteral("-aec"),
                                                          localAE, archiveAddress, QString::number(port)} +
                                                  files);
    if (!process.waitForFinished(generousMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class Admission : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        port = freeLoopbackPort();
        QObject::connect(&reception, &StudyReception::AssociationRefused,
                         [this](QObject*, const QString& peer) { refused << peer; });
        QObject::connect(&reception, &StudyReception::AssociationClosed, [this](QObject*) {
            closed = true;
            reception.StopListening(port);
        });
        study = StudyFactory::withNewUids({});
        study.patientName = QStringLiteral("Archiv^Echt");
    }

    void listen(const QStringList& archiveHosts = {archiveAddress}) {
        viewer.SetListenFlag(true);
        reception.StartListening(port, localAE, study.studyInstanceUID, spool.path(), archiveHosts);
        viewer.SetViewerActive(false);
    }

    QStringList archiveFiles(int count) {
        QStringList paths;
        for (int number = 1; number <= count; ++number) {
            ImageRecipe image = study;
            image.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
            image.instanceNumber = number;
            paths << StudyFactory::writeFile(image, files.path());
        }
        return paths;
    }

    // An image a stranger would slip in: the requested study (or another) with another patient.
    QByteArray strangersImage(bool sameStudy) {
        ImageRecipe image = sameStudy ? study : StudyFactory::withNewUids({});
        image.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
        image.patientName = QStringLiteral("Fremd^Falsch");
        image.patientID = QStringLiteral("FREMD-1");
        return ScriptedArchive::dataSetOf(StudyFactory::writeFile(image, files.path()));
    }

    // As the retrieval does once the archive's final C-MOVE response is in.
    bool moveEndsAndListenerCloses() {
        reception.MoveEnded();
        return QTest::qWaitFor([this] { return closed; }, generousMs);
    }

    void expectOnlyTheArchivesImages(int count) {
        ASSERT_EQ(viewer.GetImages().Count(), count);
        for (Image* image : viewer.GetImages().all())
            EXPECT_EQ(image->PatientName(), QStringLiteral("Archiv^Echt"));
    }

    QTemporaryDir files;

    QTemporaryDir spool; // where the listener writes what it keeps
    int port = 0;
    ImageRecipe study;
    DicomViewer viewer;
    StudyReception reception{viewer};
    QStringList refused;
    bool closed = false;
};

enum class Move { Silent, AssociateThenAbort, OversizedData, ForeignStudyImage, SameStudyOtherPatient };

struct StrangerCase {
    std::string name;
    Move move;
    bool asksToAssociate;
};

void PrintTo(const StrangerCase& c, std::ostream* out) { *out << c.name; }

class StrangerIsRefused : public Admission, public ::testing::WithParamInterface<StrangerCase> {};

// The stranger comes first and stays connected while the archive sends its study.
TEST_P(StrangerIsRefused, WhileTheArchivesStudyArrivesWhole) {
    const StrangerCase& attempt = GetParam();
    listen();
    LoopbackPeer stranger(strangerAddress, port);
    switch (attempt.move) {
    case Move::Silent:
        break;
    case Move::AssociateThenAbort:
        stranger.send(LoopbackPeer::associateRequest(QStringLiteral("FREMD"), localAE) + LoopbackPeer::abortRequest());
        break;
    case Move::OversizedData:
        stranger.send(LoopbackPeer::announcedDataPdu(0xFFFFFFF0u));
        break;
    case Move::ForeignStudyImage:
    case Move::SameStudyOtherPatient:
        // Without waiting for an answer, as a hurried sender would.
        stranger.send(LoopbackPeer::associateRequest(QStringLiteral("FREMD"), localAE) +
                      LoopbackPeer::dataPdu(strangersImage(attempt.move == Move::SameStudyOtherPatient)));
        break;
    }
    if (attempt.asksToAssociate) {
        EXPECT_EQ(stranger.answerType(), 0x03) << "an A-ASSOCIATE-RJ";
    }

    EXPECT_EQ(storescu(port, archiveFiles(3)), 0);
    ASSERT_TRUE(moveEndsAndListenerCloses());
    expectOnlyTheArchivesImages(3);
    ASSERT_EQ(refused.size(), 1) << refused.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(refused[0].startsWith(strangerAddress + QStringLiteral(" ("))) << refused[0].toStdString();
    if (attempt.asksToAssociate) {
        EXPECT_EQ(refused[0], strangerAddress + QStringLiteral(" (calling AE FREMD, called AE MORVANE)"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Admission, StrangerIsRefused,
    ::testing::Values(StrangerCase{"SilentConnection", Move::Silent, false},
                      StrangerCase{"AssociationRequestThenAbort", Move::AssociateThenAbort, true},
                      StrangerCase{"DataPduOfFourGigabytes", Move::OversizedData, false},
                      StrangerCase{"ImageOfAnotherStudy", Move::ForeignStudyImage, true},
                      StrangerCase{"ImageOfTheRequestedStudyWithAnotherPatient", Move::SameStudyOtherPatient, true}),
    [](const ::testing::TestParamInfo<StrangerCase>& testCase) { return testCase.param.name; });

// The very request the stranger is refused for is accepted from the archive's address:
// the address decides, and names resolve to theirs.
struct HostsCase {
    std::string name;
    QStringList archiveHosts;
    bool admitted;
};

void PrintTo(const HostsCase& c, std::ostream* out) { *out << c.name; }

class ArchiveHosts : public Admission, public ::testing::WithParamInterface<HostsCase> {};

TEST_P(ArchiveHosts, DecideWhoseRequestIsAccepted) {
    listen(GetParam().archiveHosts);
    LoopbackPeer peer(archiveAddress, port);
    peer.send(LoopbackPeer::associateRequest(QStringLiteral("ARCHIV"), localAE));
    EXPECT_EQ(peer.answerType(), GetParam().admitted ? 0x02 : 0x03);
}

INSTANTIATE_TEST_SUITE_P(
    Admission, ArchiveHosts,
    ::testing::Values(HostsCase{"TheArchivesAddress", {QStringLiteral("127.0.0.1")}, true},
                      HostsCase{"TheArchivesHostName", {QStringLiteral("localhost")}, true},
                      HostsCase{"AFurtherStoreNode", {QStringLiteral("127.0.0.3"), QStringLiteral(" localhost ")}, true},
                      HostsCase{"AnotherAddressOnly", {QStringLiteral("127.0.0.3")}, false}),
    [](const ::testing::TestParamInfo<HostsCase>& testCase) { return testCase.param.name; });

TEST_F(Admission, AnUnknownArchiveHostFailsBeforeAnythingListens) {
    try {
        listen({QStringLiteral("archiv.invalid")});
        ADD_FAILURE() << "listening without knowing the archive";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), int(ErrorNumber::ListenFailed));
        EXPECT_TRUE(error.description().contains(QStringLiteral("archiv.invalid"))) << error.description().toStdString();
    }
    EXPECT_FALSE(reception.IsListening());
}

// A connection of the archive's own address that stalls (before or after its
// association was accepted) does not keep the archive's next association out.
TEST_F(Admission, StalledConnectionsFromTheArchivesAddressDoNotKeepItsNextAssociationOut) {
    listen();
    LoopbackPeer silent(archiveAddress, port);
    ArchiveScu idle(port); // opened and left idle
    ASSERT_TRUE(idle.open());

    EXPECT_EQ(storescu(port, archiveFiles(2)), 0);
    idle.release();
    ASSERT_TRUE(moveEndsAndListenerCloses());
    expectOnlyTheArchivesImages(2);
    EXPECT_TRUE(refused.isEmpty()) << refused.join(QStringLiteral(" | ")).toStdString();
}

// The archive itself, once more often at a time than the listener serves: refused
// for now ("local limit exceeded", which an archive retries), served once one closed.
TEST_F(Admission, TheArchiveBeyondItsAssociationsAtATimeIsRefusedForNowAndServedLater) {
    listen();
    std::vector<std::unique_ptr<ArchiveScu>> open;
    for (int i = 0; i < StorageListener::maxArchiveAssociations; ++i) {
        open.push_back(std::make_unique<ArchiveScu>(port));
        ASSERT_TRUE(open.back()->open()) << "association " << i + 1;
    }
    LoopbackPeer oneTooMany(archiveAddress, port);
    oneTooMany.send(LoopbackPeer::associateRequest(QStringLiteral("ARCHIVE"), localAE));
    EXPECT_EQ(oneTooMany.answerType(), 0x03) << "an A-ASSOCIATE-RJ";

    // The slot is free once the listener's thread has ended, a moment after the
    // release: the archive tries again, as it would.
    open.back()->release();
    const QStringList images = archiveFiles(2);
    int exitCode = storescu(port, images);
    for (int retry = 0; retry < 10 && exitCode != 0; ++retry) {
        QTest::qWait(100);
        exitCode = storescu(port, images);
    }
    EXPECT_EQ(exitCode, 0);
    for (auto& association : open)
        association->release();
    ASSERT_TRUE(moveEndsAndListenerCloses());
    expectOnlyTheArchivesImages(2);
}

TEST_F(Admission, AStudySentOverTwoAssociationsArrivesWhole) {
    listen();
    const QStringList images = archiveFiles(4);
    EXPECT_EQ(storescu(port, images.mid(0, 2)), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed) << "the C-MOVE has not ended yet";
    EXPECT_EQ(storescu(port, images.mid(2)), 0);
    ASSERT_TRUE(moveEndsAndListenerCloses());
    expectOnlyTheArchivesImages(4);
}

} // namespace
