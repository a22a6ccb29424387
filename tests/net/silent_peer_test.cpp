// A peer that takes the connection and never answers must not hang the program:
// C-FIND, C-MOVE and C-STORE each fail within their fixed timeouts.
#include "net/DicomTimeouts.h"
#include "net/RemoteQuery.h"
#include "net/StudySender.h"
#include "fixtures/SilentPeer.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <chrono>
#include <future>

using namespace morvane;
using namespace morvane::test;

namespace {

// name is both the label in failure messages and the text each error description must contain;
// exchange runs the operation against the given port.
struct SilentCase {
    const char* name;
    std::function<void(int port)> exchange;
};

// Query aimed at a loopback port under the called title STUMM, which the errors are later checked
// to name.
RemoteQuery queryTo(int port) {
    RemoteQuery q;
    q.Node = QStringLiteral("127.0.0.1");
    q.Port = port;
    q.CalledAE = QStringLiteral("STUMM");
    q.CallingAE = QStringLiteral("MORVANE");
    q.QueryRoot = QStringLiteral("STUDY");
    q.QueryLevel = QStringLiteral("STUDY");
    return q;
}

// The three exchanges run on separate threads. Each must finish within the bound and throw a
// NetworkTimeout MorvaneError whose description names the exchange and the called title.
TEST(SilentPeer, EveryExchangeFailsWithinItsTimeout) {
    SilentPeer peer;
    QTemporaryDir dir;
    // The C-STORE case captures image by reference. This is kept valid because running is
    // destroyed before image, and std::async futures wait for their task in their destructor.
    Image image = StudyFactory::makeImage({}, dir.path());
    const std::vector<SilentCase> cases = {
        {"C-FIND", [](int port) { RemoteQuery q = queryTo(port); q.ExecuteFind(q.GetQueryDataSet()); }},
        {"C-MOVE", [](int port) {
             RemoteQuery q = queryTo(port);
             q.MoveDestination = QStringLiteral("MORVANE");
             q.MoveStudyUID = QStringLiteral("1.2.3");
             q.ExecuteMove();
         }},
        {"C-STORE", [&image](int port) {
             sendImages({&image}, DicomPeer{QStringLiteral("127.0.0.1"), port, QStringLiteral("STUMM"), QStringLiteral("MORVANE")});
         }},
    };
    // All at once, so the test takes one timeout, not three.
    std::vector<std::future<void>> running;
    for (const SilentCase& c : cases)
        running.push_back(std::async(std::launch::async, c.exchange, peer.port()));
    // Generous: the bound only tells a hang from a timeout.
    const auto bound = std::chrono::seconds(3 * (DicomTimeouts::AssociationSeconds + DicomTimeouts::MessageSeconds));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A future that is not ready at the bound is reported as a hang and ends the test, but
        // destroying running still waits for that thread.
        ASSERT_EQ(running[i].wait_for(bound), std::future_status::ready) << cases[i].name << " hangs";
        try {
            // get() rethrows the exception thrown on the exchange's thread.
            running[i].get();
            ADD_FAILURE() << cases[i].name << " succeeded against a silent peer";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::NetworkTimeout)) << error.what();
            EXPECT_TRUE(error.description().contains(QString::fromLatin1(cases[i].name))) << error.what();
            EXPECT_TRUE(error.description().contains(QStringLiteral("STUMM"))) << error.what();
        }
    }
}

} // namespace
