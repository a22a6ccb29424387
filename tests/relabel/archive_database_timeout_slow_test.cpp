// A database server that accepts the connection and never answers: the login gives
// up after the fixed login timeout instead of hanging. Slow: it waits that timeout.
#include "config/Settings.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/QtPrinting.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"
#include "relabel/ArchiveDatabase.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <future>
#include <thread>

namespace morvane::test {
namespace {

// Far above the login timeout; only a hang reaches it.
constexpr auto hangBound = std::chrono::seconds(ArchiveConnection::loginTimeoutSeconds * 6);

TEST(ArchiveDatabaseTimeout, ASilentServerFailsTheLoginAndTheRealOneWorksAfterwards) {
    TempAppDir app;
    PostgresServer server;
    server.useAsArchive(Settings);
    const QString study = QStringLiteral("1.2.276.0.7230010.3.1.2.2001");
    server.setStudies({study});

    // The kernel completes the TCP handshake for the backlog; nobody ever answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    qputenv("PGPORT", QByteArray::number(silent.serverPort()));

    // A detached thread: should the login hang, the test fails instead of waiting for it.
    std::packaged_task<void()> login([] { archiveConnection().deleteStudyRow(QStringLiteral("1.2.3")); });
    std::future<void> attempt = login.get_future();
    std::thread(std::move(login)).detach();
    ASSERT_EQ(attempt.wait_for(hangBound), std::future_status::ready) << "the login did not give up";
    try {
        attempt.get();
        ADD_FAILURE() << "a server that never answers was taken as logged in";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DatabaseConnect));
        EXPECT_TRUE(error.description().contains(QStringLiteral("timeout"))) << error.description().toStdString();
        EXPECT_FALSE(error.description().contains(QString::fromLatin1(PostgresServer::password)));
    }

    qputenv("PGPORT", QByteArray::number(server.port()));
    archiveConnection().deleteStudyRow(study);
    EXPECT_TRUE(server.studyUids().isEmpty());
}

} // namespace
} // namespace morvane::test
