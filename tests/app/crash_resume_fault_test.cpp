// The real program killed with SIGKILL at each step of a correction job and started
// again, against a real Orthanc archive and a real PostgreSQL database. The next step
// is held back so that the kill lands where it should: a lock on tblStudies holds the
// row deletion, a slow archive holds the send (the kill lands before or after some
// images were stored), a message box that never closes holds the program after a
// broken-off send and after the last step, and an archive whose storage commitment
// report goes nowhere holds it with every image stored. Started again and answered "Ja", the
// program leaves exactly one corrected study with all images under the journal's
// identifiers, the row gone and the job folder removed; killed before the send was
// pressed, it leaves the row and the study untouched and sends nothing.
#include "job/Journal.h"
#include "job/Spool.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/TempAppDir.h"
#include "fixtures/TlsCertificates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <optional>
#include <set>
#include <sys/stat.h>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString correctedName = QStringLiteral("Nach^Absturz");
const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");
constexpr int waitMs = 90000;

// Each corrected image takes the archive about half a second.
const QByteArray slowArchive = R"lua(
function ReceivedInstanceFilter(dicom, origin, info)
  if dicom.PatientName == 'Nach^Absturz' then
    local x = 0
    for i = 1, 40000000 do x = x + i end
  end
  return true
end
)lua";

// Once the first corrected image comes in, the archive's entry for this workstation
// points at a port where nobody listens: its storage commitment report goes nowhere.
QByteArray reportToNowhere(int deadPort) {
    return QByteArray(R"lua(
function ReceivedInstanceFilter(dicom, origin, info)
  if dicom.PatientName == 'Nach^Absturz' then
    RestApiPut('/modalities/morvane', '{"AET":"MORVANE","Host":"127.0.0.1","Port":)lua") +
           QByteArray::number(deadPort) + R"lua(}')
  end
  return true
end
)lua";
}

// The second corrected image is refused once (0xA700: the filter fails).
const QByteArray refuseSecondImageOnce = OrthancServer::refuseNthImageOnce(QStringLiteral("Nach^Absturz"), 2);

// AwaitedReport: the archive reports its storage commitment to a port where nobody
// listens, so the program waits for the report with every image stored.
enum class Hold { Nothing, DatabaseLock, SlowArchive, ErrorBox, SuccessBox, AwaitedReport };

struct KillPoint {
    const char* name;
    JobState state;      // the journal's state when the program is killed
    Hold hold;           // what keeps the program there
    bool storedSome;     // killed only once the archive stored a corrected image
    bool offered;        // the next start asks the operator
    bool tls = false;    // every association over DICOM TLS, to an archive that speaks nothing else
    int images = 5;      // in the study; from 16 on, the send goes over two associations at once
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

QString windowProgram() { return QStringLiteral(MORVANE_BINARY_DIR "/tests/morvane-window"); }

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class CrashAndResume : public ArchiveDatabaseSuite, public ::testing::WithParamInterface<KillPoint> {
protected:
    void SetUp() override {
        ArchiveDatabaseSuite::SetUp();
        localPort_ = freeLoopbackPort();
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), localPort_}};
        if (GetParam().hold == Hold::SlowArchive)
            options.lua = slowArchive;
        if (GetParam().hold == Hold::ErrorBox)
            options.lua = refuseSecondImageOnce;
        if (GetParam().hold == Hold::AwaitedReport)
            options.lua = reportToNowhere(freeLoopbackPort());
        if (GetParam().tls)
            archiveWithTls()(options);
        archive_ = std::make_unique<OrthancServer>(options);

        ImageRecipe recipe = StudyFactory::ultrasoundOfToday(QStringLiteral("Vor^Absturz"));
        recipe.size = 256;
        for (int number = 1; number <= GetParam().images; ++number) {
            ImageRecipe image = StudyFactory::withNewUids(recipe);
            image.studyInstanceUID = recipe.studyInstanceUID;
            image.seriesInstanceUID = recipe.seriesInstanceUID;
            image.instanceNumber = number;
            archive_->upload(StudyFactory::writeFile(image, files_.path()));
        }
        originalStudy_ = recipe.studyInstanceUID;
        server().setStudies({originalStudy_, otherStudy});
    }

    void TearDown() override {
        server().releaseStudiesTableLock();
        if (window_.state() != QProcess::NotRunning) {
            window_.kill();
            window_.waitForFinished();
        }
    }

    void writeSettings(int remotePort) {
        app_.writeSettings("[Local]\r\nLocalAET=MORVANE\r\nLocalPort=" + QByteArray::number(localPort_) +
                           "\r\n[Remote]\r\nRemoteAET=ARCHIV\r\nRemoteNode=127.0.0.1\r\nRemotePort=" +
                           QByteArray::number(remotePort) + "\r\nStorageCommitmentTimeout=300\r\n[General]\r\nDebug=1\r\nDBServer=" + PostgresServer::host +
                           "\r\nDBUser=" + PostgresServer::user + "\r\nDBPassword=" + PostgresServer::password + "\r\n" +
                           (GetParam().tls ? tlsSettingsSection() : QByteArray()));
    }

    void startWindow(const QStringList& arguments) {
        window_.setProcessChannelMode(QProcess::MergedChannels);
        window_.start(windowProgram(), QStringList{app_.path()} + arguments);
        ASSERT_TRUE(window_.waitForStarted()) << window_.errorString().toStdString();
    }

    std::optional<JobJournal> journal() const {
        for (const QString& folder : jobFolders()) {
            try {
                return readJournal(folder);
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }

    std::vector<StoredInstance> corrected() {
        std::vector<StoredInstance> found;
        for (const StoredInstance& instance : archive_->instances())
            if (instance.tag("PatientName") == correctedName)
                found.push_back(instance);
        return found;
    }

    bool reached(const KillPoint& point) {
        const std::optional<JobJournal> now = journal();
        if (!now || now->state != point.state)
            return false;
        if (point.hold == Hold::AwaitedReport)
            return now->storedCount() == point.images && !now->commitmentTransactionUID.isEmpty();
        return !point.storedSome || !corrected().empty();
    }

    // Modes of everything of the job on disk: no bit for others anywhere.
    void expectPrivateJobFolder() {
        const QStringList folders = jobFolders();
        ASSERT_EQ(folders.size(), 1);
        EXPECT_EQ(modeOf(spoolFolder()), 0770u);
        EXPECT_EQ(modeOf(folders[0]), 0770u);
        EXPECT_EQ(modeOf(journalPath(folders[0])), 0660u);
        for (const QString& sub : {receivedFolder(folders[0]), correctedFolder(folders[0])})
            for (const QFileInfo& file : QDir(sub).entryInfoList(QDir::Files))
                EXPECT_EQ(modeOf(file.filePath()), 0660u) << file.filePath().toStdString();
    }

    TempAppDir app_;
    QTemporaryDir files_;
    int localPort_ = 0;
    std::unique_ptr<OrthancServer> archive_;
    QString originalStudy_;
    QProcess window_;
};

TEST_P(CrashAndResume, LeavesOneWholeCorrectedStudyOrNothingChanged) {
    const KillPoint& point = GetParam();
    if (point.hold == Hold::DatabaseLock)
        server().holdStudiesTableLock();
    writeSettings(archive_->dicomPort());

    QStringList arguments{point.state == JobState::Received ? QStringLiteral("retrieve") : QStringLiteral("send")};
    if (point.hold == Hold::ErrorBox || point.hold == Hold::SuccessBox)
        arguments << QStringLiteral("--hold-at-message");
    startWindow(arguments);
    const bool arrived = QTest::qWaitFor(
        [&] { return window_.state() == QProcess::NotRunning || reached(point); }, waitMs);
    ASSERT_TRUE(arrived && window_.state() == QProcess::Running)
        << "journal at " << (journal() ? jobStateName(journal()->state).toStdString() : "none") << "; "
        << window_.readAll().toStdString();
    if (point.state == JobState::Received) {
        QByteArray said;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (said += window_.readAllStandardOutput()).contains("retrieved"); }, waitMs));
    }
    expectPrivateJobFolder();
    const JobJournal atKill = *journal();

    window_.kill(); // SIGKILL
    ASSERT_TRUE(window_.waitForFinished());
    if (point.storedSome) {
        EXPECT_LT(corrected().size(), std::size_t(point.images)) << "the kill landed after the send had ended";
    }
    server().releaseStudiesTableLock();
    if (point.hold == Hold::AwaitedReport)
        archive_->addModality({QStringLiteral("MORVANE"), localPort_}); // the archive's report can come in now
    const std::size_t auditLinesBefore = app_.auditLines().size();

    startWindow({QStringLiteral("start")});
    ASSERT_TRUE(window_.waitForFinished(waitMs)) << window_.readAll().toStdString();
    const QString output = QString::fromUtf8(window_.readAll());
    EXPECT_EQ(output.contains(QStringLiteral("question: ")), point.offered) << output.toStdString();
    EXPECT_TRUE(jobFolders().isEmpty()) << "nothing of the job stays on disk";

    if (point.state == JobState::Received) {
        QStringList rows{originalStudy_, otherStudy};
        rows.sort();
        EXPECT_EQ(server().studyUids(), rows) << "the row stays";
        EXPECT_TRUE(corrected().empty()) << "nothing sent";
        EXPECT_EQ(archive_->instances().size(), std::size_t(point.images)) << "the original study stays as it was";
        return;
    }
    if (point.offered) {
        EXPECT_TRUE(output.contains(QStringLiteral("message: Die Studie wurde erfolgreich gesendet."))) << output.toStdString();
    }
    EXPECT_EQ(server().studyUids(), QStringList{otherStudy});
    const std::vector<StoredInstance> sent = corrected();
    EXPECT_EQ(sent.size(), std::size_t(point.images));
    std::set<QString> sops;
    for (const StoredInstance& instance : sent) {
        EXPECT_EQ(instance.tag("StudyInstanceUID"), atKill.newStudyUID());
        sops.insert(instance.tag("SOPInstanceUID"));
    }
    std::set<QString> journalSops;
    for (const StoredInstance& instance : archive_->instances())
        if (instance.tag("PatientName") != correctedName)
            journalSops.insert(atKill.oldToNew.value(instance.tag("SOPInstanceUID")));
    EXPECT_EQ(sops, journalSops) << "every image under the journal's identifiers";
    if (point.hold == Hold::AwaitedReport) {
        const std::vector<QJsonObject> audit = app_.auditLines();
        ASSERT_EQ(audit.size(), auditLinesBefore + 1);
        EXPECT_EQ(audit.back().value("imagesSent").toInt(), 0) << "nothing the archive had stored went again";
        EXPECT_EQ(audit.back().value("confirmation").toString(), QStringLiteral("commitment"));
        EXPECT_EQ(audit.back().value("imagesConfirmed").toInt(), point.images);
    }
}

INSTANTIATE_TEST_SUITE_P(
    KilledWhenTheJournalReaches, CrashAndResume,
    ::testing::Values(KillPoint{"received", JobState::Received, Hold::Nothing, false, false},
                      KillPoint{"relabelled", JobState::Relabelled, Hold::DatabaseLock, false, true},
                      KillPoint{"row_deleted", JobState::RowDeleted, Hold::SlowArchive, false, true},
                      KillPoint{"row_deleted_some_stored", JobState::RowDeleted, Hold::SlowArchive, true, true},
                      KillPoint{"row_deleted_some_stored_over_two_associations", JobState::RowDeleted, Hold::SlowArchive, true,
                                true, false, 16},
                      KillPoint{"sent_one_refused", JobState::SendAttempted, Hold::ErrorBox, false, true},
                      KillPoint{"sent_awaiting_commitment", JobState::SendAttempted, Hold::AwaitedReport, false, true},
                      KillPoint{"done", JobState::Done, Hold::SuccessBox, false, false},
                      // The resumed job must speak TLS as the send did: the archive refuses plain DICOM.
                      KillPoint{"row_deleted_over_tls", JobState::RowDeleted, Hold::SlowArchive, false, true, true}),
    [](const ::testing::TestParamInfo<KillPoint>& testCase) { return std::string(testCase.param.name); });

} // namespace
