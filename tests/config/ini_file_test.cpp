// The INI reader and writer must behave like the Windows profile functions the
// settings file was always written with: other lines survive byte for byte.
#include "config/IniFile.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace morvane;
using morvane::test::TempAppDir;

namespace {

// Writes raw bytes so each case controls line endings, encoding and the final newline exactly.
// ASSERT in a void helper only leaves the helper, so a failed open surfaces as a wrong read in the
// caller.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Each test gets a fresh temporary folder. path is built from dir during construction, which works
// because dir is declared first and members initialise in declaration order.
class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Settings.ini"));
};

// One row of the read table. An empty file means no file is written at all, so an existing empty
// file cannot be expressed here.
struct ReadCase {
    const char* name;
    QByteArray file; // empty: no file
    const char* section;
    const char* key;
    QString expected;
};

TEST_F(IniFileTest, ReadsOneKeyOrTheDefault) {
    // CRLF lines with a comment, a blank line, blanks around '=' and around a value, an empty
    // value, a lower-case section name and a value holding ';' and '='.
    const QByteArray sample = "; comment\r\n[Local]\r\nLocalAET=MORVANE\r\nLocalPort = 104\r\n\r\n[Remote]\r\nRemoteAET=  ARCHIV  \r\n"
                              "Empty=\r\n[general]\r\nDEBUG=1\r\nDBServer=srv;database=x\r\n";
    // Blanks before '=' are dropped, but those after it are kept ("LocalPort = 104" gives " 104").
    // An empty value returns empty, not the default. Names match without regard to case, and a ';'
    // inside a value is not a comment.
    const std::vector<ReadCase> cases = {
        {"missing file", {}, "Local", "LocalAET", QStringLiteral("default")},
        {"missing section", sample, "Nowhere", "LocalAET", QStringLiteral("default")},
        {"missing key", sample, "Local", "Nothing", QStringLiteral("default")},
        {"plain value", sample, "Local", "LocalAET", QStringLiteral("MORVANE")},
        {"blanks around the equals sign", sample, "Local", "LocalPort", QStringLiteral(" 104")},
        {"blanks around the value kept", sample, "Remote", "RemoteAET", QStringLiteral("  ARCHIV  ")},
        {"empty value is not the default", sample, "Remote", "Empty", QString()},
        {"names without regard to case", sample, "GENERAL", "debug", QStringLiteral("1")},
        {"key of another section not found", sample, "Local", "RemoteAET", QStringLiteral("default")},
        {"semicolon inside a value", sample, "General", "DBServer", QStringLiteral("srv;database=x")},
        {"unix line endings", "[Local]\nLocalAET=A\n", "Local", "LocalAET", QStringLiteral("A")},
        {"no final line ending", "[Local]\r\nLocalAET=B", "Local", "LocalAET", QStringLiteral("B")},
        {"umlauts in UTF-8", "[Local]\r\nLocalAET=Kl\xc3\xbc" "ft\r\n", "Local", "LocalAET", QStringLiteral("Klüft")},
    };
    for (const ReadCase& c : cases) {
        // Removed before every case, so a file left by the previous case cannot answer a "missing
        // file" case.
        QFile::remove(path);
        if (!c.file.isEmpty())
            writeAll(path, c.file);
        EXPECT_EQ(readProfileString(QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("default"), path, 256),
                  c.expected)
            << c.name;
    }
    QFile::remove(path);
    // The result is ignored; only the side effect on the file system is checked.
    readProfileString(QStringLiteral("Local"), QStringLiteral("LocalAET"), {}, path, 256);
    EXPECT_FALSE(QFile::exists(path)) << "reading must never create the file";
}

// A 300-character value read with a buffer of 256 comes back as 255 characters. One place of the
// buffer is held back, as the profile functions do for the terminating character.
TEST_F(IniFileTest, LongValueComesBackCutToTheBuffer) {
    const QString longValue(300, QLatin1Char('x'));
    writeAll(path, "[Local]\r\nLocalAET=" + longValue.toLatin1() + "\r\n");
    EXPECT_EQ(readProfileString(QStringLiteral("Local"), QStringLiteral("LocalAET"), {}, path, 256), QString(255, QLatin1Char('x')));
}

// Three writes: an existing key found without regard to case is replaced, a new key goes at the
// end of an existing last section, and a missing section is appended to the file.
TEST_F(IniFileTest, WritingOneKeyKeepsEveryOtherByte) {
    const QByteArray before = "; Archiv-Einstellungen\r\n[Local]\r\nLocalAET=OLD\r\nForeign=keep me\r\n\r\n"
                              "[Other]\r\nx = 1 \r\n\r\n[General]\r\nDebug=0\r\n";
    writeAll(path, before);
    writeProfileString(QStringLiteral("local"), QStringLiteral("localaet"), QStringLiteral("NEW"), path);
    writeProfileString(QStringLiteral("General"), QStringLiteral("DBServer"), QStringLiteral(" srv "), path);
    writeProfileString(QStringLiteral("Remote"), QStringLiteral("RemotePort"), QStringLiteral("4242"), path);
    // The replaced line takes the key's spelling from the call ("localaet"). Blanks around " srv "
    // are stored as given, and new lines use CRLF here.
    const QByteArray expected = "; Archiv-Einstellungen\r\n[Local]\r\nlocalaet=NEW\r\nForeign=keep me\r\n\r\n"
                                "[Other]\r\nx = 1 \r\n\r\n[General]\r\nDebug=0\r\nDBServer= srv \r\n[Remote]\r\nRemotePort=4242\r\n";
    EXPECT_EQ(TempAppDir::readAll(path), expected);
    EXPECT_EQ(readProfileString(QStringLiteral("General"), QStringLiteral("DBServer"), {}, path, 256), QStringLiteral(" srv "));
}

// When the file ends without a line ending, the new key is joined with the file's own LF and no
// final line ending is added.
TEST_F(IniFileTest, KeyIsAddedAfterTheLastKeyOfAFinalSectionWithoutLineEnding) {
    writeAll(path, "[Local]\nLocalAET=A");
    writeProfileString(QStringLiteral("Local"), QStringLiteral("LocalPort"), QStringLiteral("104"), path);
    EXPECT_EQ(TempAppDir::readAll(path), QByteArray("[Local]\nLocalAET=A\nLocalPort=104"));
}

// Only group and other bits are checked, so the test holds whatever owner bits the platform gives.
TEST_F(IniFileTest, NewFileIsReadableByItsOwnerOnly) {
    writeProfileString(QStringLiteral("General"), QStringLiteral("Debug"), QStringLiteral("0"), path);
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                          QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// Group read is granted beforehand; a later write must keep it rather than reset the file to
// owner-only.
TEST_F(IniFileTest, ExistingFileKeepsItsPermissions) {
    writeAll(path, "[Local]\r\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    writeProfileString(QStringLiteral("Local"), QStringLiteral("LocalAET"), QStringLiteral("A"), path);
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadGroup);
}

// A directory named like the file makes any open fail, even with full rights, so the write must
// throw MorvaneError instead of passing silently.
TEST_F(IniFileTest, WriteThatCannotHappenRaisesAnError) {
    // A folder where the file should be fails for root too.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Settings.ini")));
    EXPECT_THROW(writeProfileString(QStringLiteral("Local"), QStringLiteral("LocalAET"), QStringLiteral("A"), path), MorvaneError);
}

} // namespace
