// What the program creates is never readable by others, whatever umask it was started
// with: the real program started from a copy in a fresh folder, and the log writers
// and the settings save in this process, both under the most careless umask (000).
#include "config/Settings.h"
#include "fixtures/TempAppDir.h"
#include "log/Logs.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <ios>
#include <stdexcept>

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr int generousMs = 60000; // an upper bound for "does not hang", never a measure

mode_t modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 01000; // no such file: matches no expected mode
    return status.st_mode & 0777;
}

// The umask this process creates with, for the length of a test.
class Umask {
public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

struct Created {
    const char* path;
    mode_t mode;
};

TEST(PrivateFiles, LogsAndTheSettingsFileAreCreatedWithoutBitsForOthers) {
    const Umask careless(0);
    TempAppDir app;
    WriteDebugLog(QStringLiteral("Load Settings"));
    LogError(QStringLiteral("1009"), QStringLiteral("Test"), QStringLiteral("LoadConfig"));
    Settings.LocalAET = QStringLiteral("MORVANE");
    SaveConfig();

    for (const Created& c : {Created{"Logs", 0770}, Created{"Logs/Debug.log", 0660}, Created{"Logs/Error.log", 0660},
                             Created{"Settings.ini", 0600}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(modeOf(app.file(QString::fromLatin1(c.path))), c.mode) << std::oct << modeOf(app.file(QString::fromLatin1(c.path)));
    }
}

// The program started as an operator would: a copy of the executable in its own folder.
class StartedProgram {
public:
    explicit StartedProgram(const QByteArray& settings) {
        program_ = folder_.filePath(QStringLiteral("morvane"));
        if (!QFile::copy(QStringLiteral(MORVANE_BINARY_DIR "/src/morvane"), program_))
            throw std::runtime_error("cannot copy the program");
        QFile file(folder_.filePath(QStringLiteral("Settings.ini")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            throw std::runtime_error("cannot write Settings.ini");
        file.close();
        const Umask careless(0);
        process_.start(program_, {});
    }
    ~StartedProgram() {
        process_.kill();
        process_.waitForFinished();
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    QString file(const QString& name) const { return folder_.filePath(name); }
    bool waitForFile(const QString& name) const {
        return QTest::qWaitFor([&] { return QFileInfo::exists(file(name)) && QFileInfo(file(name)).size() > 0; }, generousMs);
    }
    QString umaskLine() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return QString::fromLatin1(line).simplified();
        return {};
    }

private:
    QTemporaryDir folder_;
    QString program_;
    QProcess process_;
};

TEST(PrivateFiles, TheProgramClearsTheOtherBitsFromItsStartOn) {
    StartedProgram morvane("[General]\r\nDebug=1\r\n");
    ASSERT_TRUE(morvane.waitForFile(QStringLiteral("Logs/Debug.log")));
    EXPECT_EQ(morvane.umaskLine(), QStringLiteral("Umask: 0007"));
    EXPECT_EQ(modeOf(morvane.file(QStringLiteral("Logs"))), mode_t(0770));
    EXPECT_EQ(modeOf(morvane.file(QStringLiteral("Logs/Debug.log"))), mode_t(0660));
}

} // namespace
