// The two logs and the one error report, on real files.
#include "config/Settings.h"
#include "fixtures/TempAppDir.h"
#include "log/ErrorReport.h"
#include "log/Logs.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace morvane;
using morvane::test::TempAppDir;

namespace {

// The Logs folder must not exist beforehand, so the first line has to create it. The pattern is
// anchored at both ends and repeated exactly twice, so any stray or missing CRLF fails the test.
TEST(Logs, FirstLineCreatesTheFolderAndLinesEndInCrLf) {
    TempAppDir app;
    ASSERT_FALSE(QDir(app.file(QStringLiteral("Logs"))).exists());
    WriteDebugLog(QStringLiteral("Load Settings"));
    WriteDebugLog(QStringLiteral("Load Settings done"));
    const QByteArray bytes = TempAppDir::readAll(app.file(QStringLiteral("Logs/Debug.log")));
    static const QRegularExpression shape(QStringLiteral("^(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d - [^\\r\\n]+\\r\\n){2}$"));
    EXPECT_TRUE(shape.match(QString::fromUtf8(bytes)).hasMatch()) << bytes.constData();
    EXPECT_EQ(app.debugLines(), (QStringList{QStringLiteral("Load Settings"), QStringLiteral("Load Settings done")}));
}

TEST(Logs, ErrorLineCarriesNumberWithSignDescriptionAndProcedure) {
    TempAppDir app;
    // The number is passed as text and keeps its minus sign; the line reads number, description
    // and procedure joined by " - ".
    LogError(QStringLiteral("-2147467259"), QStringLiteral("Verbindung fehlgeschlagen"), QStringLiteral("UpdateDB"));
    EXPECT_EQ(app.errorLines(), QStringList{QStringLiteral("-2147467259 - Verbindung fehlgeschlagen - UpdateDB")});
}

// A toolkit's or a peer's text may carry line breaks of any kind; each entry must
// still be one line, or every reader of the log takes its tail for a new entry.
TEST(Logs, EveryEntryIsOneLineWhateverBreaksItsTextHolds) {
    // "\r\n" becomes two spaces and a lone "\n" one, so "Permanent\r\nReason" reads "Permanent
    // Reason"; vertical tab, form feed, U+2028, U+2029 and U+0085 each become a single space.
    TempAppDir app;
    const QString broken = QStringLiteral("Association Rejected:\nResult: Rejected Permanent\r\nReason: Called AE Title"
                                          "\vnot\fknown\u2028here\u2029and\u0085there");
    LogError(QStringLiteral("1002"), broken, QStringLiteral("frmMain_cmdShowStudies_Click"));
    WriteDebugLog(broken);
    const QString flat = QStringLiteral("Association Rejected: Result: Rejected Permanent  Reason: Called AE Title"
                                        " not known here and there");
    EXPECT_EQ(app.errorLines(), QStringList{QStringLiteral("1002 - ") + flat + QStringLiteral(" - frmMain_cmdShowStudies_Click")});
    EXPECT_EQ(app.debugLines(), QStringList{flat});
    const QByteArray bytes = TempAppDir::readAll(app.file(QStringLiteral("Logs/Error.log")));
    // One '\n' in the whole file: only the entry's own terminator.
    EXPECT_EQ(bytes.count('\n'), 1) << bytes.constData();
}

// A line already in the file must stay ahead of the new one.
TEST(Logs, AppendsToWhatIsThere) {
    TempAppDir app;
    QDir(app.path()).mkdir(QStringLiteral("Logs"));
    QFile f(app.file(QStringLiteral("Logs/Debug.log")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old line\r\n");
    f.close();
    WriteDebugLog(QStringLiteral("new"));
    EXPECT_EQ(app.debugLines(), (QStringList{QStringLiteral("old line"), QStringLiteral("new")}));
}

TEST(Logs, FolderThatCannotBeCreatedRaisesAnError) {
    TempAppDir app;
    // A plain file named Logs makes creating the folder fail.
    QFile blocker(app.file(QStringLiteral("Logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_THROW(WriteDebugLog(QStringLiteral("x")), MorvaneError);
}

TEST(ErrorReport, LogsAndShowsNumberAndDescription) {
    TempAppDir app;
    // runReported returns false when the body throws. The log line includes the procedure; the
    // message shown does not, and has title Morvane and a critical icon.
    const bool ok = runReported(QStringLiteral("frmSettings_cmdSave_Click"),
                                [] { throw MorvaneError(-5, QStringLiteral("kaputt")); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(app.errorLines(), QStringList{QStringLiteral("-5 - kaputt - frmSettings_cmdSave_Click")});
    ASSERT_EQ(app.messages().size(), 1u);
    EXPECT_EQ(app.messages()[0].text, QStringLiteral("-5 - kaputt"));
    EXPECT_EQ(app.messages()[0].title, QStringLiteral("Morvane"));
    EXPECT_EQ(app.messages()[0].icon, MessageIcon::Critical);
}

// A throw ends only the body; a later call whose body does not throw runs it and returns true.
TEST(ErrorReport, SkipsTheRestOfTheProcedureOnly) {
    TempAppDir app;
    int steps = 0;
    runReported(QStringLiteral("p"), [&] {
        ++steps;
        throw MorvaneError(ErrorNumber::NoImage, QStringLiteral("x"));
        ++steps; // never reached
    });
    EXPECT_EQ(steps, 1);
    EXPECT_TRUE(runReported(QStringLiteral("p"), [&] { ++steps; }));
    EXPECT_EQ(steps, 2);
}

TEST(ErrorReport, StillShowsTheMessageWhenTheErrorLogCannotBeWritten) {
    TempAppDir app;
    QFile blocker(app.file(QStringLiteral("Logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The message must still be shown even though logging fails; only its start is checked.
    runReported(QStringLiteral("UpdateDB"), [] { throw MorvaneError(ErrorNumber::DatabaseConnect, QStringLiteral("weg")); });
    ASSERT_EQ(app.messages().size(), 1u);
    EXPECT_TRUE(app.messages()[0].text.startsWith(QStringLiteral("2001 - weg")));
}

TEST(ErrorReport, ForeignExceptionsAreReportedToo) {
    TempAppDir app;
    // An exception that is not a MorvaneError is shown with number 9999 and its what() text.
    runReported(QStringLiteral("p"), [] { throw std::runtime_error("bad"); });
    ASSERT_EQ(app.messages().size(), 1u);
    EXPECT_EQ(app.messages()[0].text, QStringLiteral("9999 - bad"));
}

// While Settings.Debug is off, debugLine writes nothing and does not even create the file.
TEST(DebugLine, WritesOnlyWhileDebugIsOn) {
    TempAppDir app;
    Settings.Debug = false;
    debugLine(QStringLiteral("hidden"));
    EXPECT_FALSE(QFile::exists(app.file(QStringLiteral("Logs/Debug.log"))));
    Settings.Debug = true;
    debugLine(QStringLiteral("shown"));
    EXPECT_EQ(app.debugLines(), QStringList{QStringLiteral("shown")});
}

} // namespace
