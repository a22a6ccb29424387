// The real program started twice on one program folder, as a double click too many or
// two operators of one installation do: the second start says so and ends, touching
// nothing; the first one's job goes on and its send succeeds.
#include "job/Journal.h"
#include "job/ProgramFolderLock.h"
#include "job/Spool.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/FolderSnapshot.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/TempAppDir.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <sys/stat.h>

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr int waitMs = 90000; // an upper bound for "does not hang", never a measure

QString windowProgram() { return QStringLiteral(MORVANE_BINARY_DIR "/tests/morvane-window"); }

class SecondProgram : public ArchiveDatabaseSuite {
protected:
    void SetUp() override {
        ArchiveDatabaseSuite::SetUp();
        const int localPort = freeLoopbackPort();
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), localPort}};
        archive_ = std::make_unique<OrthancServer>(options);
        const std::vector<ImageRecipe> study =
            StudyFactory::threeImagesTwoSeries(StudyFactory::ultrasoundOfToday(QStringLiteral("Zwei^Fenster")));
        for (const ImageRecipe& image : study)
            archive_->upload(StudyFactory::writeFile(image, files_.path()));
        server().setStudies({study[0].studyInstanceUID});
        app_.writeSettings("[Local]\r\nLocalAET=MORVANE\r\nLocalPort=" + QByteArray::number(localPort) +
                           "\r\n[Remote]\r\nRemoteAET=ARCHIV\r\nRemoteNode=127.0.0.1\r\nRemotePort=" +
                           QByteArray::number(archive_->dicomPort()) + "\r\n[General]\r\nDebug=1\r\nDBServer=" +
                           PostgresServer::host + "\r\nDBUser=" + PostgresServer::user +
                           "\r\nDBPassword=" + PostgresServer::password + "\r\n");
    }

    void TearDown() override {
        for (QProcess* process : {&first_, &second_})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
    }

    void start(QProcess& process, const QString& mode) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(windowProgram(), {app_.path(), mode});
        ASSERT_TRUE(process.waitForStarted()) << process.errorString().toStdString();
    }

    // The folder as the package installs it: the program's root's, Logs/ and Spool/ and
    // Settings.ini its operators' group's (here root's group: nobody else's).
    void lookInstalled() {
        const auto mode = [](const QString& path, mode_t bits) {
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), bits), 0) << path.toStdString();
        };
        mode(app_.path(), 0755);
        for (const QString& folder : {QStringLiteral("Logs"), QStringLiteral("Spool")}) {
            ASSERT_TRUE(QDir(app_.path()).mkpath(folder));
            mode(app_.path() + QLatin1Char('/') + folder, 02770);
        }
        mode(app_.path() + QStringLiteral("/Settings.ini"), 0660);
    }

    TempAppDir app_;
    QTemporaryDir files_;
    std::unique_ptr<OrthancServer> archive_;
    QProcess first_;
    QProcess second_;
};

TEST_F(SecondProgram, StartedOnTheSameFolderSaysSoAndEndsWhileTheFirstOnesJobIsUntouchedAndSent) {
    start(first_, QStringLiteral("retrieve-then-send"));
    QByteArray firstSaid;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (firstSaid += first_.readAll()).contains("retrieved: 3"); }, waitMs))
        << firstSaid.toStdString();
    ASSERT_EQ(jobFolders().size(), 1);
    const std::map<QString, QByteArray> jobBefore = filesIn(jobFolders()[0]);
    ASSERT_EQ(jobBefore.size(), 4u) << "the journal and three received images";

    start(second_, QStringLiteral("start"));
    ASSERT_TRUE(second_.waitForFinished(waitMs));
    const QString secondSaid = QString::fromUtf8(second_.readAll());
    EXPECT_EQ(second_.exitCode(), 1) << secondSaid.toStdString();
    EXPECT_TRUE(secondSaid.contains(QStringLiteral("message: Morvane läuft bereits in diesem Ordner"))) << secondSaid.toStdString();
    EXPECT_TRUE(secondSaid.contains(QStringLiteral("refused"))) << secondSaid.toStdString();
    EXPECT_FALSE(secondSaid.contains(QStringLiteral("question: "))) << "nothing of the spool was looked at";
    ASSERT_EQ(jobFolders().size(), 1);
    EXPECT_EQ(filesIn(jobFolders()[0]), jobBefore);

    first_.write("send\n");
    ASSERT_TRUE(first_.waitForFinished(waitMs));
    firstSaid += first_.readAll();
    EXPECT_TRUE(firstSaid.contains("message: Die Studie wurde erfolgreich gesendet.")) << firstSaid.toStdString();
    EXPECT_TRUE(server().studyUids().isEmpty());
    EXPECT_TRUE(jobFolders().isEmpty());
    EXPECT_EQ(archive_->instancesOfPatient(QStringLiteral("Nach^Absturz")), 3);

    // Once the first program has ended, the folder is free again.
    start(second_, QStringLiteral("start"));
    ASSERT_TRUE(second_.waitForFinished(waitMs));
    EXPECT_EQ(second_.exitCode(), 0) << second_.readAll().toStdString();
}

// An operator whose account is not in the group of the installation: one box that
// says what to do, and the program ends, instead of a window that can do nothing.
TEST_F(SecondProgram, StartedByAnAccountOutsideTheGroupSaysTheAccountMustJoinItAndEnds) {
    lookInstalled();
    // Beside the settings, as installed: the build folder may lie where nobody may enter.
    const QString program = app_.path() + QStringLiteral("/morvane-window");
    ASSERT_TRUE(QFile::copy(windowProgram(), program));
    second_.setProcessChannelMode(QProcess::MergedChannels);
    second_.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                              QStringLiteral("--clear-groups"), program, app_.path(),
                                              QStringLiteral("start")});
    ASSERT_TRUE(second_.waitForFinished(waitMs));
    const QString said = QString::fromUtf8(second_.readAll());
    EXPECT_EQ(second_.exitCode(), 1) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("message: ")), 1) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Das Benutzerkonto muss der Gruppe \"morvane\" angehören"))) << said.toStdString();
    EXPECT_TRUE(QDir(app_.path() + QStringLiteral("/Spool")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A program that was killed leaves its lock file behind; the next start takes it over.
TEST_F(SecondProgram, AKilledProgramsLockIsTakenOverByTheNextStart) {
    start(first_, QStringLiteral("retrieve"));
    QByteArray firstSaid;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (firstSaid += first_.readAll()).contains("retrieved: 3"); }, waitMs));
    first_.kill(); // SIGKILL
    ASSERT_TRUE(first_.waitForFinished());
    ASSERT_TRUE(QFile::exists(programFolderLockPath()));

    start(second_, QStringLiteral("start"));
    ASSERT_TRUE(second_.waitForFinished(waitMs));
    const QString said = QString::fromUtf8(second_.readAll());
    EXPECT_EQ(second_.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("refused"))) << said.toStdString();
    EXPECT_TRUE(jobFolders().isEmpty()) << "the retrieval never sent was removed at the start";
}

} // namespace
