// Before a job lets go of the corrected study, the archive must confirm it keeps every
// image, seen through the real main window against real archives: Orthanc, which
// answers storage commitment on an association of its own, and DCMTK's dcmqrscp,
// which has none (every image is looked up by C-FIND instead). An image the archive
// loses after saying "stored" is sent again; a report that does not come keeps the job.
#include "fixtures/DcmQrScp.h"
#include "fixtures/ReportWatch.h"
#include "widgets/DicomViewer.h"
#include "config/Settings.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QLineEdit>

#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");
const QString correctedName = QStringLiteral("Bestaetigt");

// Orthanc answers success for the first corrected image and then deletes it, once:
// an archive that loses an instance after saying "stored".
const QByteArray losesFirstCorrectedImageOnce = R"lua(
lost = false
function OnStoredInstance(instanceId, tags, metadata, origin)
  if not lost and tags.PatientName == 'Bestaetigt^Bea' then
    lost = true
    RestApiDelete('/instances/' .. instanceId)
  end
end
)lua";

class ArchiveConfirmation : public ::testing::Test {
protected:
    PostgresServer database;
    Workplace place;

    // The archive as the program's archive, with its own Lua where given.
    void startArchive(const QByteArray& lua = {}) {
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), place.localPort}};
        options.lua = lua;
        place.archive = std::make_unique<OrthancServer>(options);
        Settings.RemotePort = QString::number(place.archive->dicomPort());
        database.useAsArchive(Settings);
    }

    // A study of three images in two series, retrieved and corrected in the window.
    void retrieveAndCorrect() {
        const std::vector<ImageRecipe> study =
            place.storeStudy(StudyFactory::threeImagesTwoSeries(StudyFactory::ultrasoundOfToday(QStringLiteral("Vor^Bea"))));
        database.setStudies({study[0].studyInstanceUID, otherStudy});
        place.showStudies();
        place.retrieveRow(1);
        ASSERT_EQ(place.window->dcmViewer()->GetImages().Count(), 3);
        place.window->txtSurName()->setText(correctedName);
        place.window->txtName()->setText(QStringLiteral("Bea"));
        place.window->txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        place.app.clearMessages();
    }

    bool sentWithSuccess() {
        return place.app.messages().size() == 1 &&
               place.app.messages()[0].text == QStringLiteral("Die Studie wurde erfolgreich gesendet.");
    }

    QJsonObject lastAudit() const { return place.app.auditLines().back(); }
};

TEST_F(ArchiveConfirmation, AnImageTheArchiveLosesAfterStoringItIsReportedFailedSentAgainAndCommitted) {
    startArchive(losesFirstCorrectedImageOnce);
    retrieveAndCorrect();
    place.send();

    EXPECT_TRUE(sentWithSuccess());
    EXPECT_EQ(place.archive->instancesOfPatient(correctedName + QStringLiteral("^Bea")), 3);
    EXPECT_TRUE(jobFolders().isEmpty());
    const QStringList lines = place.app.debugLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Storage commitment report from 127.0.0.1 (AE ARCHIV): 2 committed, 1 failed.")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lastAudit().value("result").toString(), QStringLiteral("success"));
    EXPECT_EQ(lastAudit().value("imagesSent").toInt(), 4) << "the lost image went once more";
    EXPECT_EQ(lastAudit().value("imagesConfirmed").toInt(), 3);
    EXPECT_EQ(lastAudit().value("confirmation").toString(), QStringLiteral("commitment"));
}

// The report goes to a port where nobody listens: the program waits its bound, says
// so once and keeps the job at "sent"; the next press asks again and sends nothing.
TEST_F(ArchiveConfirmation, AReportThatDoesNotComeKeepsTheJobAndTheNextPressConfirmsWithoutSendingAgain) {
    startArchive();
    retrieveAndCorrect();
    place.archive->addModality({QStringLiteral("MORVANE"), freeLoopbackPort()});
    Settings.StorageCommitmentTimeout = QStringLiteral("2");
    {
        const ReportWatch watch(place.app);
        place.send();
        EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), ErrorNumber::NoCommitmentReport));
        EXPECT_TRUE(watch.text().contains(QStringLiteral("nicht innerhalb von 2 Sekunden"))) << watch.text().toStdString();
    }
    ASSERT_EQ(jobFolders().size(), 1) << "the corrected study stays here";
    const JobJournal kept = readJournal(jobFolders()[0]);
    EXPECT_EQ(kept.state, JobState::SendAttempted);
    EXPECT_EQ(kept.storedCount(), 3);
    EXPECT_EQ(kept.confirmedCount(), 0);
    EXPECT_TRUE(database.studyUids() == QStringList{otherStudy});

    place.archive->addModality({QStringLiteral("MORVANE"), place.localPort});
    place.app.clearMessages();
    place.send();
    EXPECT_TRUE(sentWithSuccess());
    EXPECT_TRUE(jobFolders().isEmpty());
    EXPECT_EQ(place.archive->instancesOfPatient(correctedName + QStringLiteral("^Bea")), 3);
    EXPECT_EQ(lastAudit().value("imagesSent").toInt(), 0);
    EXPECT_EQ(lastAudit().value("confirmation").toString(), QStringLiteral("commitment"));
}

// Where the study goes: the archive it came from, another Orthanc that does not know
// this workstation (it breaks the association off at the N-ACTION), or dcmqrscp.
enum class SendTo { SameArchive, StrangerOrthanc, DcmQrScp };

struct QueryOnly {
    const char* name;
    bool askForCommitment; // [Remote] StorageCommitment
    SendTo target;
};

// Where the archive has no storage commitment, will not give it to us, or it is
// switched off, the program lists every image the archive holds by C-FIND before the
// job is done.
TEST_F(ArchiveConfirmation, WithoutStorageCommitmentEveryImageIsLookedUpByCFind) {
    const QueryOnly cases[] = {{"an archive without storage commitment", true, SendTo::DcmQrScp},
                               {"an archive that does not know this workstation", true, SendTo::StrangerOrthanc},
                               {"storage commitment switched off", false, SendTo::SameArchive}};
    startArchive();
    const SettingsRecord working = Settings;
    for (const QueryOnly& c : cases) {
        SCOPED_TRACE(c.name);
        Settings = working;
        place.archive->clear();
        retrieveAndCorrect();
        Settings.StorageCommitment = c.askForCommitment;
        std::unique_ptr<DcmQrScp> plainArchive;
        std::unique_ptr<OrthancServer> strangerArchive;
        if (c.target == SendTo::DcmQrScp) {
            plainArchive = std::make_unique<DcmQrScp>(QStringLiteral("ARCHIV"));
            Settings.RemotePort = QString::number(plainArchive->port());
        }
        if (c.target == SendTo::StrangerOrthanc) {
            OrthancServer::Options options;
            options.aeTitle = QStringLiteral("ARCHIV");
            strangerArchive = std::make_unique<OrthancServer>(options);
            Settings.RemotePort = QString::number(strangerArchive->dicomPort());
        }
        const auto debugBefore = place.app.debugLines().size();
        place.send();

        EXPECT_TRUE(sentWithSuccess());
        EXPECT_TRUE(jobFolders().isEmpty());
        if (plainArchive) {
            EXPECT_EQ(plainArchive->storedFiles(), 3);
        }
        if (strangerArchive) {
            EXPECT_EQ(strangerArchive->instancesOfPatient(correctedName + QStringLiteral("^Bea")), 3);
        }
        EXPECT_EQ(lastAudit().value("confirmation").toString(), QStringLiteral("query"));
        EXPECT_EQ(lastAudit().value("imagesConfirmed").toInt(), 3);
        const QStringList lines = place.app.debugLines().mid(debugBefore);
        EXPECT_EQ(lines.filter(QStringLiteral("Storage commitment requested")).size(), c.askForCommitment ? 1 : 0);
        EXPECT_TRUE(lines.contains(QStringLiteral("Job committed: the archive keeps every image (query).")));
    }
}

} // namespace
