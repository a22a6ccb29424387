// A broken program folder, seen through the real main window: Settings.ini with
// values that cannot be used, a Settings.ini that is no file, a disk that is full
// when the settings are saved, a Logs folder that cannot be made. The window comes
// up every time, each failure ends in one report, and the window works on once the
// value is right again. The archive is a real Orthanc on loopback.
//
// The test program may run as root, for whom permission bits do not bite; what
// fails here fails for root too: a folder or a named pipe in the file's place, a
// file-size limit (RLIMIT_FSIZE) standing in for the full disk, a file in the place
// of the Logs folder.
#include "fixtures/FileSizeLimit.h"
#include "fixtures/GridClicks.h"
#include "fixtures/ModalDialogs.h"
#include "fixtures/RandomBytes.h"
#include "fixtures/ReportWatch.h"
#include "retrieval/StudyListColumns.h"
#include "app/frmMain.h"
#include "retrieval/StudyReception.h"
#include "app/frmSettings.h"
#include "widgets/DicomViewer.h"
#include "widgets/StudyGrid.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StudyFactory.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// One archive for the whole program: it knows this workstation as MORVANE on a
// port chosen once, and holds one study of today.
struct Archive {
    int localPort = freeLoopbackPort();
    std::unique_ptr<OrthancServer> server;
    QTemporaryDir files;

    Archive() {
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), localPort}};
        server = std::make_unique<OrthancServer>(options);
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.studyDate = StudyFactory::today();
        server->upload(StudyFactory::writeFile(recipe, files.path()));
    }
};

Archive& archive() {
    static Archive shared;
    return shared;
}

SettingsRecord workingSettings() {
    SettingsRecord record;
    record.LocalAET = QStringLiteral("MORVANE");
    record.LocalPort = QString::number(archive().localPort);
    record.RemoteAET = QStringLiteral("ARCHIV");
    record.RemoteNode = QStringLiteral("127.0.0.1");
    record.RemotePort = QString::number(archive().server->dicomPort());
    return record;
}

// Settings.ini as the installation writes it, with one key's value replaced.
QByteArray settingsFile(const QByteArray& key = {}, const QByteArray& value = {}, const QByteArray& debug = "0") {
    const SettingsRecord working = workingSettings();
    const std::pair<QByteArray, QByteArray> lines[] = {
        {"[Local]", {}},
        {"LocalAET", working.LocalAET.toLatin1()},
        {"LocalPort", working.LocalPort.toLatin1()},
        {"[Remote]", {}},
        {"RemoteAET", working.RemoteAET.toLatin1()},
        {"RemoteNode", working.RemoteNode.toLatin1()},
        {"RemotePort", working.RemotePort.toLatin1()},
        {"[General]", {}},
        {"DBServer", "127.0.0.1"},
        {"Debug", debug},
    };
    QByteArray file;
    for (const auto& [name, workingValue] : lines) {
        if (name.startsWith('['))
            file += name + "\r\n";
        else
            file += name + '=' + (name == key ? value : workingValue) + "\r\n";
    }
    return file;
}

QByteArray binary(int size) { return randomBytes(size, 1966); }

// The operator's window on a program folder; the constructor runs the load handler.
struct Start {
    TempAppDir app;
    std::unique_ptr<ReportWatch> startUp; // what the load handler reported
    std::unique_ptr<frmMain> window;

    explicit Start(const std::function<void(TempAppDir&)>& prepare) {
        prepare(app);
        startUp = std::make_unique<ReportWatch>(app);
        window = std::make_unique<frmMain>();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void query() { QTest::mouseClick(window->cmdShowStudies(), Qt::LeftButton); }

    void retrieveFirstRow() {
        doubleClickCell(*window->gridView(), 1, studyColumn::PatientName);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->reception()->IsListening(); }, 60000));
        QCoreApplication::processEvents();
    }

    void send() {
        window->txtStudyDate()->setText(QStringLiteral("13.02.2026"));
        QTest::mouseClick(window->cmdSend(), Qt::LeftButton);
    }
};

enum class Action { Query, Retrieve, Send };

void run(Start& start, Action action) {
    switch (action) {
    case Action::Query:
        start.query();
        break;
    case Action::Retrieve:
        start.query();
        start.app.clearMessages();
        start.retrieveFirstRow();
        break;
    case Action::Send:
        start.send();
        break;
    }
}

const char* procedureOf(Action action) {
    switch (action) {
    case Action::Query:
        return "frmMain_cmdShowStudies_Click";
    case Action::Retrieve:
        return "gridView_DblClick";
    case Action::Send:
        return "frmMain_cmdSend_Click";
    }
    return "";
}

struct UnusableValue {
    const char* name;
    QByteArray key;
    QByteArray value;
    QString SettingsRecord::*field;
    Action action;
    ErrorNumber number;
};

TEST(SettingsFileFaults, AnUnusableValueIsReportedByTheActionThatUsesItAndTheRightValueWorks) {
    const std::vector<UnusableValue> cases = {
        {"RemotePort negative", "RemotePort", "-104", &SettingsRecord::RemotePort, Action::Query, ErrorNumber::NotANumber},
        {"RemotePort above 65535", "RemotePort", "70000", &SettingsRecord::RemotePort, Action::Query, ErrorNumber::NotANumber},
        {"RemotePort of 10,000 digits", "RemotePort", QByteArray(10000, '9'), &SettingsRecord::RemotePort, Action::Query,
         ErrorNumber::NotANumber},
        {"RemotePort empty, on sending", "RemotePort", "", &SettingsRecord::RemotePort, Action::Send, ErrorNumber::NotANumber},
        {"LocalPort not a number", "LocalPort", "elf", &SettingsRecord::LocalPort, Action::Retrieve, ErrorNumber::NotANumber},
        {"LocalPort negative", "LocalPort", "-1", &SettingsRecord::LocalPort, Action::Retrieve, ErrorNumber::NotANumber},
        {"LocalPort above 65535", "LocalPort", "65536", &SettingsRecord::LocalPort, Action::Retrieve, ErrorNumber::NotANumber},
        {"LocalAET of 10,000 characters", "LocalAET", QByteArray(10000, 'M'), &SettingsRecord::LocalAET, Action::Query,
         ErrorNumber::InvalidArgument},
        {"RemoteAET with a NUL and bytes that are no text", "RemoteAET", QByteArray("AR\0CH\xff\xfeIV", 9),
         &SettingsRecord::RemoteAET, Action::Query, ErrorNumber::InvalidArgument},
        {"RemoteNode with a NUL after the address", "RemoteNode", QByteArray("127.0.0.1\0anderswo", 18),
         &SettingsRecord::RemoteNode, Action::Query, ErrorNumber::InvalidArgument},
    };
    for (const UnusableValue& c : cases) {
        SCOPED_TRACE(c.name);
        Start start([&](TempAppDir& app) { app.writeSettings(settingsFile(c.key, c.value)); });
        EXPECT_TRUE(start.startUp->noReport()) << "a value is not checked when it is loaded";
        {
            const ReportWatch watch(start.app);
            run(start, c.action);
            EXPECT_TRUE(watch.oneReport(QLatin1String(procedureOf(c.action)), c.number));
        }
        EXPECT_FALSE(start.window->reception()->IsListening());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // With the right value the same window does the job.
        Settings.*c.field = workingSettings().*c.field;
        const ReportWatch watch(start.app);
        run(start, c.action == Action::Send ? Action::Retrieve : c.action);
        EXPECT_TRUE(watch.noReport());
        EXPECT_EQ(start.window->gridView()->RowCount(), 1);
    }
}

// Opens a named pipe for writing whenever someone reads it, and closes it at once: a
// reader that blocked on the pipe then reads nothing and goes on, instead of hanging
// the test program.
class PipeReleaser {
public:
    explicit PipeReleaser(const QString& path) : path_(QFile::encodeName(path)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~PipeReleaser() {
        stop_ = true;
        thread_.join();
    }
    PipeReleaser(const PipeReleaser&) = delete;
    PipeReleaser& operator=(const PipeReleaser&) = delete;

private:
    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct StrangeFile {
    const char* name;
    std::function<void(TempAppDir&)> prepare;
    bool reportedAtStart; // under LoadConfig
};

TEST(SettingsFileFaults, AFileThatCannotBeReadLeavesTheWindowUpAndEveryActionReportsWhatIsMissing) {
    const std::vector<StrangeFile> cases = {
        {"4096 random bytes", [](TempAppDir& app) { app.writeSettings(binary(4096)); }, false},
        {"a folder in its place",
         [](TempAppDir& app) { ASSERT_TRUE(QDir(app.path()).mkdir(QStringLiteral("Settings.ini"))); }, true},
        {"a named pipe in its place",
         [](TempAppDir& app) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(app.file(QStringLiteral("Settings.ini"))).constData(), 0600), 0);
         },
         true},
    };
    for (const StrangeFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PipeReleaser> releaser;
        Start start([&](TempAppDir& app) {
            c.prepare(app);
            if (QFileInfo(app.file(QStringLiteral("Settings.ini"))).isFile() == false &&
                !QFileInfo(app.file(QStringLiteral("Settings.ini"))).isDir())
                releaser = std::make_unique<PipeReleaser>(app.file(QStringLiteral("Settings.ini")));
        });
        if (c.reportedAtStart)
            EXPECT_TRUE(start.startUp->oneReport(QStringLiteral("LoadConfig"), ErrorNumber::FileAccess));
        else
            EXPECT_TRUE(start.startUp->noReport());
        EXPECT_TRUE(start.window->isVisible());
        EXPECT_EQ(start.window->gridView()->ColumnCount(), 6) << "the load handler went on after LoadConfig";

        {
            const ReportWatch watch(start.app);
            start.query();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdShowStudies_Click"), ErrorNumber::NotANumber));
        }
        Settings = workingSettings();
        const ReportWatch watch(start.app);
        start.query();
        EXPECT_TRUE(watch.noReport());
        EXPECT_EQ(start.window->gridView()->RowCount(), 1);
    }
}

// Saves through the settings dialog: the long value into "Datenbank-Server:", then OK.
// Returns whether the dialog closed.
bool saveInDialog(frmMain& window, const QString& dbServer) {
    bool closed = false;
    const ModalWatchdog watchdog;
    whenModalOpens([&](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("txtDBServer"))->setText(dbServer);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cmdSave")), Qt::LeftButton);
        closed = !dialog.isVisible();
    });
    frmSettings dialog(&window);
    dialog.exec();
    return closed;
}

TEST(SettingsFileFaults, ASaveOntoAFullDiskIsReportedAndKeepsTheOldFileWhole) {
    Start start([](TempAppDir& app) { app.writeSettings(settingsFile()); });
    const QString path = start.app.file(QStringLiteral("Settings.ini"));
    const QByteArray before = TempAppDir::readAll(path);
    const QString longServer = QString(10000, QLatin1Char('s'));
    {
        const FileSizeLimit fullDisk(4096); // room for the error line, not for the long value
        const ReportWatch watch(start.app);
        EXPECT_TRUE(saveInDialog(*start.window, longServer)) << "the dialog closes all the same";
        EXPECT_TRUE(watch.oneReport(QStringLiteral("SaveConfig"), ErrorNumber::FileAccess));
    }
    EXPECT_EQ(TempAppDir::readAll(path), before) << "the old file stays whole";
    // Spool/ holds the running program's lock.
    EXPECT_EQ(QDir(start.app.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{QStringLiteral("Logs"), QStringLiteral("Settings.ini"), QStringLiteral("Spool")}))
        << "no half-written file is left behind";
    EXPECT_EQ(Settings.DBServer, longServer) << "the run keeps the new value";

    // With room on the disk the same dialog saves, and the value reads back cut to 255.
    const ReportWatch watch(start.app);
    EXPECT_TRUE(saveInDialog(*start.window, longServer));
    EXPECT_TRUE(watch.noReport());
    EXPECT_EQ(readProfileString(QStringLiteral("General"), QStringLiteral("DBServer"), {}, path, 256), QString(255, QLatin1Char('s')));
}

TEST(SettingsFileFaults, ALineBreakTypedIntoASettingIsRefusedAndAddsNoKeyOfItsOwn) {
    Start start([](TempAppDir& app) { app.writeSettings(settingsFile()); });
    const QString path = start.app.file(QStringLiteral("Settings.ini"));
    const QByteArray before = TempAppDir::readAll(path);
    const QString pasted = QStringLiteral("sql01\r\nDBPassword=offen\r\n[Local]\r\nLocalAET=FREMD");
    {
        const ReportWatch watch(start.app);
        EXPECT_TRUE(saveInDialog(*start.window, pasted));
        EXPECT_TRUE(watch.oneReport(QStringLiteral("SaveConfig"), ErrorNumber::InvalidArgument));
    }
    const QByteArray after = TempAppDir::readAll(path);
    EXPECT_EQ(after, before) << after.constData();
    EXPECT_EQ(readProfileString(QStringLiteral("General"), QStringLiteral("DBPassword"), {}, path, 256), QString());
}

struct BlockedLogs {
    const char* name;
    QByteArray debug;
    bool reportedAtStart; // the load handler's first debug line fails
};

TEST(LogsFaults, WithoutALogsFolderEveryFailureIsStillShown) {
    const std::vector<BlockedLogs> cases = {
        {"debug log off", "0", false},
        {"debug log on", "1", true},
    };
    for (const BlockedLogs& c : cases) {
        SCOPED_TRACE(c.name);
        Start start([&](TempAppDir& app) {
            app.writeSettings(settingsFile("RemotePort", "vier", c.debug));
            QFile blocker(app.file(QStringLiteral("Logs"))); // a file where the folder belongs
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        });
        const std::vector<ShownMessage>& shown = start.app.messages();
        ASSERT_EQ(shown.size(), c.reportedAtStart ? 1u : 0u);
        EXPECT_TRUE(start.window->isVisible());
        for (int attempt = 1; attempt <= 2; ++attempt) { // the window answers again
            start.app.clearMessages();
            start.query();
            ASSERT_EQ(shown.size(), 1u) << "attempt " << attempt;
            EXPECT_EQ(shown[0].icon, MessageIcon::Critical);
            EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Nicht protokolliert"))) << shown[0].text.toStdString();
            EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Logs"))) << shown[0].text.toStdString();
        }
        EXPECT_TRUE(QFileInfo(start.app.file(QStringLiteral("Logs"))).isFile()) << "the file in the way stays as it is";
    }
}

} // namespace
