// Storage commitment as the requesting side, against real archives: Orthanc commits to
// what it holds and reports on an association of its own (failure reason 0x0112 for
// an instance it does not hold); dcmqrscp has no storage commitment; a stranger on
// another address gets no say while the report is awaited.
#include "net/StorageCommitment.h"
#include "fixtures/DcmQrScp.h"
#include "fixtures/LoopbackPeer.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTest>

#include <future>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString localAE = QStringLiteral("MORVANE");
const QString ultrasoundImage = QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1");
constexpr std::chrono::seconds bound{20}; // an upper bound for "does not hang", never a measure
constexpr int noSuchObjectInstance = 0x0112;

class StorageCommitment : public ::testing::Test {
protected:
    int localPort = freeLoopbackPort();
    QTemporaryDir files;

    DicomPeer archiveAt(int port) const {
        return DicomPeer{QStringLiteral("127.0.0.1"), port, QStringLiteral("ARCHIV"), localAE, {}};
    }
    ReportReception reception() const { return ReportReception{localPort, localAE, {QStringLiteral("127.0.0.1")}}; }

    std::unique_ptr<OrthancServer> orthancReportingTo(int port) {
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{localAE, port}};
        return std::make_unique<OrthancServer>(options);
    }

    // Two images stored in the archive; their references.
    std::vector<SopReference> storeTwoImages(OrthancServer& archive) {
        std::vector<SopReference> stored;
        for (const ImageRecipe& image : StudyFactory::threeImagesTwoSeries(StudyFactory::ultrasoundOfToday(QStringLiteral("Zu^Bestaetigen")))) {
            if (stored.size() == 2)
                break;
            archive.upload(StudyFactory::writeFile(image, files.path()));
            stored.push_back({ultrasoundImage, image.sopInstanceUID});
        }
        return stored;
    }
};

TEST_F(StorageCommitment, OrthancCommitsWhatItHoldsAndNamesWhatItDoesNot) {
    const auto archive = orthancReportingTo(localPort);
    const std::vector<SopReference> held = storeTwoImages(*archive);
    const SopReference missing{ultrasoundImage, QStringLiteral("2.25.4711")};
    std::vector<SopReference> asked = held;
    asked.push_back(missing);

    const CommitmentOutcome outcome =
        requestStorageCommitment(archiveAt(archive->dicomPort()), reception(), QStringLiteral("2.25.1001"), asked, bound);

    ASSERT_TRUE(outcome.offered) << outcome.whyNotOffered.toStdString();
    EXPECT_EQ(outcome.report.transactionUID, QStringLiteral("2.25.1001"));
    EXPECT_EQ(outcome.report.committed, (QSet<QString>{held[0].sopInstanceUID, held[1].sopInstanceUID}));
    EXPECT_EQ(outcome.report.failed, (QHash<QString, int>{{missing.sopInstanceUID, noSuchObjectInstance}}));
    EXPECT_TRUE(outcome.report.from.startsWith(QStringLiteral("127.0.0.1"))) << outcome.report.from.toStdString();
}

TEST_F(StorageCommitment, AnArchiveWithoutItIsToldApartFromOneThatDoesNotAnswer) {
    {
        SCOPED_TRACE("dcmqrscp: no storage commitment");
        DcmQrScp plainArchive;
        const CommitmentOutcome outcome = requestStorageCommitment(
            archiveAt(plainArchive.port()), reception(), QStringLiteral("2.25.1002"), {{ultrasoundImage, QStringLiteral("2.25.5")}}, bound);
        EXPECT_FALSE(outcome.offered);
        EXPECT_FALSE(outcome.whyNotOffered.isEmpty());
    }
    {
        SCOPED_TRACE("Orthanc that does not know this workstation: it breaks the association off");
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        OrthancServer stranger(options);
        const CommitmentOutcome outcome = requestStorageCommitment(
            archiveAt(stranger.dicomPort()), reception(), QStringLiteral("2.25.1005"), {{ultrasoundImage, QStringLiteral("2.25.5")}}, bound);
        EXPECT_FALSE(outcome.offered);
        EXPECT_TRUE(outcome.whyNotOffered.contains(QStringLiteral("N-ACTION"))) << outcome.whyNotOffered.toStdString();
    }
    {
        SCOPED_TRACE("nobody listens at the archive's port");
        EXPECT_THROW(
            {
                try {
                    requestStorageCommitment(archiveAt(freeLoopbackPort()), reception(), QStringLiteral("2.25.1003"),
                                             {{ultrasoundImage, QStringLiteral("2.25.5")}}, bound);
                } catch (const MorvaneError& error) {
                    EXPECT_EQ(error.number(), int(ErrorNumber::AssociationFailed)) << error.description().toStdString();
                    throw;
                }
            },
            MorvaneError);
    }
}

// The archive reports to a port where nobody listens, so the program's port stays
// open for the whole wait; a stranger from another address is refused there before
// any DICOM, and the wait ends with the report missing, not with the stranger's word.
TEST_F(StorageCommitment, AStrangerIsRefusedWhileTheReportIsAwaitedAndTheWaitEndsAtItsBound) {
    const auto archive = orthancReportingTo(freeLoopbackPort());
    const std::vector<SopReference> held = storeTwoImages(*archive);
    auto waiting = std::async(std::launch::async, [&] {
        return requestStorageCommitment(archiveAt(archive->dicomPort()), reception(), QStringLiteral("2.25.1004"), held,
                                        std::chrono::seconds(3));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return portAccepts(localPort); }, 10000));
    LoopbackPeer stranger(QStringLiteral("127.0.0.2"), localPort);
    stranger.send(LoopbackPeer::associateRequest(QStringLiteral("ARCHIV"), localAE));
    EXPECT_EQ(stranger.answerType(), 0x03) << "A-ASSOCIATE-RJ";
    try {
        waiting.get();
        ADD_FAILURE() << "a report was taken";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), int(ErrorNumber::NoCommitmentReport));
        EXPECT_TRUE(error.description().contains(QStringLiteral("AE-Titel MORVANE, Port %1").arg(localPort)))
            << error.description().toStdString();
    }
}

} // namespace
