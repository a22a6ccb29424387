// LoadConfig and SaveConfig against real files in a program folder of the test's own.
#include "config/AccessCode.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

using namespace morvane;
using namespace morvane::test;

namespace {

// Settings is a global. A stale value is set first to prove that LoadConfig clears fields instead
// of keeping them. A missing file must not raise a message or create a file.
TEST(LoadConfig, MissingFileGivesEmptySettingsAndCreatesNothing) {
    TempAppDir app;
    Settings.LocalAET = QStringLiteral("stale");
    LoadConfig();
    EXPECT_TRUE(Settings.LocalAET.isEmpty());
    EXPECT_TRUE(Settings.RemotePort.isEmpty());
    EXPECT_FALSE(Settings.Debug);
    EXPECT_FALSE(QFile::exists(app.file(QStringLiteral("Settings.ini"))));
    EXPECT_TRUE(app.messages().empty());
}

// Every field the loader fills is checked, including the database credentials and the access code
// hash from [General].
TEST(LoadConfig, ReadsEveryField) {
    TempAppDir app;
    app.writeSettings("[Local]\r\nLocalAET=MORVANE\r\nLocalPort=11113\r\n[Remote]\r\nRemoteAET=ARCHIV\r\nRemoteNode=10.1.2.3\r\n"
                      "RemotePort=104\r\n[General]\r\nDBServer=sql01\r\nDebug=1\r\nDBUser=K814\r\nDBPassword=geheim\r\n"
                      "AccessCodeHash=pbkdf2-sha256$1$AA==$BB==\r\n");
    LoadConfig();
    EXPECT_EQ(Settings.LocalAET, QStringLiteral("MORVANE"));
    EXPECT_EQ(Settings.LocalPort, QStringLiteral("11113"));
    EXPECT_EQ(Settings.RemoteAET, QStringLiteral("ARCHIV"));
    EXPECT_EQ(Settings.RemoteNode, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(Settings.RemotePort, QStringLiteral("104"));
    EXPECT_EQ(Settings.DBServer, QStringLiteral("sql01"));
    EXPECT_TRUE(Settings.Debug);
    EXPECT_EQ(Settings.DBUser, QStringLiteral("K814"));
    EXPECT_EQ(Settings.DBPassword, QStringLiteral("geheim"));
    EXPECT_EQ(Settings.AccessCodeHash, QStringLiteral("pbkdf2-sha256$1$AA==$BB=="));
}

// Only the exact text "1" turns Debug on. "Debug= 1" is false because the reader keeps blanks
// after '='. Each case gets its own TempAppDir, so no file carries over.
TEST(LoadConfig, DebugIsOnlyOnForExactlyOne) {
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"Debug=1", true}, {"Debug=0", false}, {"Debug=true", false}, {"Debug=", false}, {"", false}, {"Debug= 1", false}};
    for (const auto& [line, expected] : cases) {
        TempAppDir app;
        app.writeSettings("[General]\r\n" + line + "\r\n");
        LoadConfig();
        EXPECT_EQ(Settings.Debug, expected) << line.constData();
    }
}

// The watch is created after the folder exists. Exactly one report under the caller's name
// "LoadConfig" with FileAccess must follow.
TEST(LoadConfig, UnreadableFileIsReportedUnderItsName) {
    TempAppDir app;
    // A folder in place of the file cannot be read, whoever runs the test.
    ASSERT_TRUE(QDir(app.path()).mkdir(QStringLiteral("Settings.ini")));
    const ReportWatch watch(app);
    LoadConfig();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("LoadConfig"), ErrorNumber::FileAccess));
}

// The expected bytes pin down the section order Local, Remote, General, CRLF endings, values
// stored verbatim (" 11113 ") and Debug written as 0. DBPassword and AccessCodeHash are set but
// must not appear.
TEST(SaveConfig, NewFileHoldsTheSectionsInOrderAndNoSecrets) {
    TempAppDir app;
    Settings.LocalAET = QStringLiteral("MORVANE");
    Settings.LocalPort = QStringLiteral(" 11113 ");
    Settings.RemoteAET = QStringLiteral("ARCHIV");
    Settings.RemoteNode = QStringLiteral("127.0.0.1");
    Settings.RemotePort = QStringLiteral("104");
    Settings.DBServer = QStringLiteral("sql01");
    Settings.Debug = false;
    Settings.DBPassword = QStringLiteral("geheim");
    Settings.AccessCodeHash = QStringLiteral("hash");
    SaveConfig();
    EXPECT_EQ(TempAppDir::readAll(app.file(QStringLiteral("Settings.ini"))),
              QByteArray("[Local]\r\nLocalAET=MORVANE\r\nLocalPort= 11113 \r\n[Remote]\r\nRemoteAET=ARCHIV\r\n"
                         "RemoteNode=127.0.0.1\r\nRemotePort=104\r\n[General]\r\nDBServer=sql01\r\nDebug=0\r\n"));
    EXPECT_TRUE(app.messages().empty());
}

// The failure is reported once under "SaveConfig", and the in-memory values set before the call
// survive it.
TEST(SaveConfig, FailedWriteIsReportedInsteadOfPassingSilently) {
    TempAppDir app;
    ASSERT_TRUE(QDir(app.path()).mkdir(QStringLiteral("Settings.ini")));
    Settings.LocalAET = QStringLiteral("NEU");
    const ReportWatch watch(app);
    SaveConfig();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("SaveConfig"), ErrorNumber::FileAccess));
    EXPECT_EQ(Settings.LocalAET, QStringLiteral("NEU")) << "the run keeps the new values";
}

// Blanks are trimmed (" 4242 " gives 4242) and 1 to 65535 are accepted. Empty text, letters,
// negatives, 0, 65536, overflowing digits, trailing letters and exponent notation all throw.
TEST(PortFromSetting, AcceptsOnlyPortNumbers) {
    const std::vector<std::pair<QString, int>> cases = {
        {QStringLiteral("104"), 104}, {QStringLiteral(" 4242 "), 4242}, {QStringLiteral("65535"), 65535},
        {QStringLiteral(""), 0}, {QStringLiteral("abc"), 0}, {QStringLiteral("-1"), 0}, {QStringLiteral("0"), 0},
        {QStringLiteral("65536"), 0}, {QStringLiteral("99999999999"), 0}, {QStringLiteral("12ab"), 0}, {QStringLiteral("1e3"), 0}};
    for (const auto& [text, expected] : cases) {
        // An expected 0 marks a case that must be rejected, so 0 itself is never a valid result.
        if (expected == 0) {
            try {
                portFromSetting(text, QStringLiteral("RemotePort"));
                ADD_FAILURE() << "accepted " << text.toStdString();
            } catch (const MorvaneError& error) {
                // Each rejection must carry this error number and name the setting it came from.
                EXPECT_EQ(error.number(), 13);
                EXPECT_TRUE(error.description().contains(QStringLiteral("RemotePort")));
            }
        } else {
            EXPECT_EQ(portFromSetting(text, QStringLiteral("RemotePort")), expected);
        }
    }
}

// Hashes are salted: two hashes of the same code differ, yet the code matches its own. Changes of
// case, blanks or length must not match. Neither must malformed hashes: empty, no fields, an
// iteration count of 0 or another algorithm.
TEST(AccessCode, OnlyTheExactCodeMatchesItsHash) {
    const QString hash = makeAccessCodeHash(QStringLiteral("wendrik"));
    EXPECT_TRUE(accessCodeMatches(QStringLiteral("wendrik"), hash));
    for (const QString& wrong : {QString(), QStringLiteral("WENDRIK"), QStringLiteral(" wendrik"), QStringLiteral("wendrik "),
                                 QStringLiteral("wendri")})
        EXPECT_FALSE(accessCodeMatches(wrong, hash)) << wrong.toStdString();
    EXPECT_NE(makeAccessCodeHash(QStringLiteral("wendrik")), hash) << "every hash has its own salt";
    for (const QString& broken : {QString(), QStringLiteral("wendrik"), QStringLiteral("pbkdf2-sha256$0$AA==$AA=="),
                                  QStringLiteral("md5$1$AA==$AA==")})
        EXPECT_FALSE(accessCodeMatches(QStringLiteral("wendrik"), broken)) << broken.toStdString();
}

// Copies the example Settings.ini from the source tree into the test's program folder. Its stored
// hash must open with the code the demo announces, and DBUser must load.
TEST(AccessCode, ShippedExampleSettingsOpenWithTheKnownCode) {
    TempAppDir app;
    QFile::copy(QStringLiteral(MORVANE_SOURCE_DIR "/Settings.ini"), app.file(QStringLiteral("Settings.ini")));
    LoadConfig();
    EXPECT_TRUE(accessCodeMatches(QStringLiteral("wendrik"), Settings.AccessCodeHash));
    EXPECT_EQ(Settings.DBUser, QStringLiteral("K814"));
}

} // namespace
