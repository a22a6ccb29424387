// The archive database clean-up against a real PostgreSQL server reached through the
// real unixODBC driver manager and psqlODBC, registered as "SQL Server".
#include "config/Settings.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/QtPrinting.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"
#include "relabel/ArchiveDatabase.h"

#include <gtest/gtest.h>

#include <memory>

namespace morvane::test {
namespace {

// The three study UIDs that SetUp seeds into the archive before every test. Expectations list the
// surviving UIDs in the order they were set, so deleting the first one should leave the other two
// in sequence.
const QString study = QStringLiteral("1.2.276.0.7230010.3.1.2.1001");
const QString otherStudy = QStringLiteral("1.2.276.0.7230010.3.1.2.1002");
const QString thirdStudy = QStringLiteral("1.2.276.0.7230010.3.1.2.1003");

// Adds two things to the suite. It creates a second database named "postgres" that holds its own
// studies, so a connection that strays to the wrong database leaves a visible trace. It also
// reseeds the archive rows for each test.
class ArchiveDatabaseTest : public ArchiveDatabaseSuite {
protected:
    // Runs once per suite, after the base suite set-up. If the extra database cannot be made, the
    // exception does not leave this method: the server is dropped and the message is kept in
    // setupFailure_.
    static void SetUpTestSuite() {
        ArchiveDatabaseSuite::SetUpTestSuite();
        try {
            // Only a server that the base set-up left in place gets the extra database.
            if (server_)
                server_->createDatabaseWithStudies(QStringLiteral("postgres"));
        } catch (const std::exception& failure) {
            server_.reset();
            setupFailure_ = failure.what();
        }
    }

    void SetUp() override {
        ArchiveDatabaseSuite::SetUp();
        // The tests delete rows and change settings, so each one starts again from the same three
        // archive rows.
        server().setStudies({study, otherStudy, thirdStudy});
    }

    TempAppDir app_;
};

TEST_F(ArchiveDatabaseTest, DeletesOnlyTheRowOfTheGivenStudy) {
    // Removes the row of the first study and leaves the rows of the other two studies.
    archiveConnection().deleteStudyRow(study);
    EXPECT_EQ(server().studyUids(), QStringList({otherStudy, thirdStudy}));
}

TEST_F(ArchiveDatabaseTest, DeletingAStudyWithoutRowSucceedsAndKeepsEveryRow) {
    // An unknown UID matches no row, so the call returns normally and all three rows stay.
    EXPECT_NO_THROW(archiveConnection().deleteStudyRow(QStringLiteral("1.2.3.4.5.6.7.8.9")));
    EXPECT_EQ(server().studyUids(), QStringList({study, otherStudy, thirdStudy}));
}

// The UID travels as a bound value: SQL in it is only text to compare with.
TEST_F(ArchiveDatabaseTest, AUidWithQuotesMatchesOnlyItsOwnRow) {
    const QString quoted = QStringLiteral("1.2.3' or '1'='1");
    server().setStudies({study, quoted, otherStudy});

    // If this UID were pasted into the SQL, its quote would turn the condition into one that is
    // true for every row and empty the table. As a bound value it matches nothing, and all three
    // rows remain.
    archiveConnection().deleteStudyRow(QStringLiteral("9.9' or '1'='1"));
    EXPECT_EQ(server().studyUids().size(), 3);

    // The exact quoted text is an ordinary key, so it removes only its own row.
    archiveConnection().deleteStudyRow(quoted);
    EXPECT_EQ(server().studyUids(), QStringList({study, otherStudy}));

    // A text that would end the statement and start a second delete also matches nothing.
    archiveConnection().deleteStudyRow(QStringLiteral("x'; delete from tblStudies; --"));
    EXPECT_EQ(server().studyUids(), QStringList({study, otherStudy}));
}

// Passwords holding the characters that end or open an ODBC value still log in,
// so the quoting in braces reaches the driver intact.
TEST_F(ArchiveDatabaseTest, PasswordsWithOdbcSpecialCharactersLogIn) {
    // Between them, these passwords contain ";", "}", "{", "=", a doubled brace and spaces at both
    // ends.
    const QStringList passwords = {QStringLiteral("Qm;Rn}Sp{482"), QStringLiteral("a=b;database=postgres"),
                                   QStringLiteral("}}{"), QStringLiteral(" umgeben von Leerzeichen ")};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        server().setStudies({study, otherStudy});
        // Works on a copy because replace() changes the string in place. Quotes are doubled only
        // for the SQL literal, while Settings gets the password exactly as written.
        QString literal = password;
        server().sql(QStringLiteral("alter role \"K814\" password '%1';").arg(literal.replace(QLatin1Char('\''), QStringLiteral("''"))),
                     QStringLiteral("postgres"));
        // The next deleteStudyRow logs in with this value, so every loop pass tests one password
        // end to end.
        Settings.DBPassword = password;
        EXPECT_NO_THROW(archiveConnection().deleteStudyRow(study));
        EXPECT_EQ(server().studyUids(), QStringList({otherStudy}));
    }
    // After the loop the role gets a fixed password again, so it no longer depends on the last
    // password tried.
    server().sql(QStringLiteral("alter role \"K814\" password 'QmRnSp482';"), QStringLiteral("postgres"));
}

// A setting that tries to add a keyword (another database, or psqlODBC's SQL run at
// login) must not reach the driver as one: the connection either fails or deletes
// the one row in TQRDB2.
TEST_F(ArchiveDatabaseTest, SettingsCannotAddConnectionKeywords) {
    const QString password = QString::fromLatin1(PostgresServer::password);
    // Added after a ";", this would become its own keyword. Its braced SQL would empty the archive
    // table at login.
    const QString runAtLogin = QStringLiteral(";ConnSettings={delete from tblStudies}");
    struct Case {
        const char* name;
        QString server;
        QString user;
        QString password;
    };
    const Case cases[] = {
        {"database in the server", QStringLiteral("127.0.0.1;database=postgres"), QStringLiteral("K814"), password},
        {"database in the user", QStringLiteral("127.0.0.1"), QStringLiteral("K814;database=postgres"), password},
        {"closing brace in the server", QStringLiteral("127.0.0.1};database={postgres"), QStringLiteral("K814"), password},
        {"driver in the server", QStringLiteral("127.0.0.1;driver={SQL Server};database=postgres"), QStringLiteral("K814"), password},
        {"SQL at login in the server", QStringLiteral("127.0.0.1") + runAtLogin, QStringLiteral("K814"), password},
        {"SQL at login in the user", QStringLiteral("127.0.0.1"), QStringLiteral("K814") + runAtLogin, password},
        {"SQL at login in the password", QStringLiteral("127.0.0.1"), QStringLiteral("K814"), password + runAtLogin},
        {"SQL at login after a closing brace", QStringLiteral("127.0.0.1"), QStringLiteral("K814"),
         password + QStringLiteral("}") + runAtLogin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before each case the "postgres" database holds exactly one row and the archive holds
        // two. A delete that goes to the wrong database, or a login-time delete in either
        // database, changes one of these counts.
        server().setStudies({study}, QStringLiteral("postgres"));
        server().setStudies({study, otherStudy});
        Settings.DBServer = c.server;
        Settings.DBUser = c.user;
        Settings.DBPassword = c.password;
        // Either outcome is accepted. A successful connection must have deleted only the given
        // study. A refused connection must report DatabaseConnect and leave both archive rows.
        try {
            archiveConnection().deleteStudyRow(study);
            EXPECT_EQ(server().studyUids(), QStringList({otherStudy}));
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DatabaseConnect));
            EXPECT_EQ(server().studyUids(), QStringList({study, otherStudy}));
        }
        // In every case, whatever the outcome, the row in the "postgres" database must still be
        // there.
        EXPECT_EQ(server().studyUids(QStringLiteral("postgres")), QStringList({study}));
    }
}

// What the operator reads names what failed, and never the password, even where the
// driver echoes a value that holds it.
TEST_F(ArchiveDatabaseTest, FailuresNameTheServerAndNeverThePassword) {
    const QString password = QString::fromLatin1(PostgresServer::password);
    struct Case {
        const char* name;
        QString server;
        QString user;
        QString password;
        ErrorNumber expected;
        QString expectedText;
    };
    // Each case has an error number and a fragment the description must contain. The password
    // appears as the user name, inside the host name, or with one extra character. An empty server
    // should still name the TQRDB2 database, and a file DSN text should still name the ".dsn"
    // value.
    const Case cases[] = {
        {"wrong password", QStringLiteral("127.0.0.1"), QStringLiteral("K814"), password + QStringLiteral("x"),
         ErrorNumber::DatabaseConnect, QStringLiteral("password authentication failed")},
        {"password as the user name", QStringLiteral("127.0.0.1"), password, password, ErrorNumber::DatabaseConnect,
         QStringLiteral("127.0.0.1")},
        {"password in the server name", QStringLiteral("no-such-host-") + password + QStringLiteral(".invalid"),
         QStringLiteral("K814"), password, ErrorNumber::DatabaseConnect, QStringLiteral("no-such-host-")},
        {"empty server", QString(), QStringLiteral("K814"), password, ErrorNumber::DatabaseConnect, QStringLiteral("TQRDB2")},
        {"file DSN text", QStringLiteral("archive.dsn"), QStringLiteral("K814"), password, ErrorNumber::DatabaseConnect,
         QStringLiteral(".dsn")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.DBServer = c.server;
        Settings.DBUser = c.user;
        Settings.DBPassword = c.password;
        try {
            archiveConnection().deleteStudyRow(study);
            ADD_FAILURE() << "no failure";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(c.expected));
            EXPECT_TRUE(error.description().contains(c.expectedText)) << error.description().toStdString();
            // The test checks for the base password, not c.password. Any text holding the changed
            // password (base plus "x") also holds the base, so this one check covers every case.
            EXPECT_FALSE(error.description().contains(password)) << error.description().toStdString();
            // The description must stay on one line, even where the driver's message spans several
            // lines.
            EXPECT_FALSE(error.description().contains(QLatin1Char('\n')));
        }
    }
    // No case reached a connection that deleted anything, so all three seeded rows are still
    // there.
    EXPECT_EQ(server().studyUids(), QStringList({study, otherStudy, thirdStudy}));
}

TEST_F(ArchiveDatabaseTest, AStatementFailureIsReportedAsSuch) {
    // Login still works, but the table is gone. This shows that statement failures are reported
    // separately from connection failures.
    server().sql(QStringLiteral("alter table tblStudies rename to tblStudiesAway;"));
    try {
        archiveConnection().deleteStudyRow(study);
        ADD_FAILURE() << "no failure";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DatabaseStatement));
        // The report shows the SQL with its placeholder and, separately, the UID that was bound to
        // it.
        EXPECT_TRUE(error.description().contains(QStringLiteral("delete from tblStudies where StudyUID = ?")));
        EXPECT_TRUE(error.description().contains(study));
    }
    // Puts the table name back so the next test finds the table again.
    server().sql(QStringLiteral("alter table tblStudiesAway rename to tblStudies;"));
}

TEST_F(ArchiveDatabaseTest, ServerDownFailsAndTheNextCallAfterItsReturnWorks) {
    // With the server stopped, the connection attempt itself fails and names the host it tried.
    server().stop();
    try {
        archiveConnection().deleteStudyRow(study);
        ADD_FAILURE() << "no failure";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DatabaseConnect));
        EXPECT_TRUE(error.description().contains(QStringLiteral("127.0.0.1")));
    }
    server().start();
    // After the server is back, the next call connects again and deletes the row. The failed
    // attempt does not stop later calls from working.
    archiveConnection().deleteStudyRow(study);
    EXPECT_EQ(server().studyUids(), QStringList({otherStudy, thirdStudy}));
}

} // namespace
} // namespace morvane::test
