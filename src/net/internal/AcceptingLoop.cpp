#include "net/internal/AcceptingLoop.h"
#include "net/internal/AssociationRefusal.h"
#include "net/internal/ListenPort.h"
#include "net/internal/SocketHandover.h"
#include "net/internal/StorageScp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace morvane::listener {

namespace {

// Refusals being written at once; a stranger beyond that is cut off without a word.
constexpr int maxRefusalsAtOnce = 8;

} // namespace

// One accepted connection on its own thread. `watch` is a second descriptor of its
// socket, so that the end of the listener can break off a connection whose socket
// DCMTK owns.
struct AcceptingLoop::Connection {
    std::thread thread;
    int watch = -1;
    std::atomic<bool> done{false}; // the thread's last word: it may be joined
};

AcceptingLoop::AcceptingLoop(const StorageListener::Rules& rules, StorageListener::Handlers handlers,
                             std::set<QString> archiveAddresses, int listenSocket, T_ASC_Network* network)
    : rules_(rules), handlers_(std::move(handlers)), archiveAddresses_(std::move(archiveAddresses)), listenSocket_(listenSocket),
      network_(network), wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AcceptingLoop::~AcceptingLoop() {
    stop();
    if (network_)
        ASC_dropNetwork(&network_);
    if (listenSocket_ >= 0) // never started
        ::close(listenSocket_);
    if (wakeUp_ >= 0)
        ::close(wakeUp_);
}

void AcceptingLoop::start() {
    deadline_ = Clock::now() + rules_.associationWait;
    running_ = true;
    acceptor_ = std::thread([this] { run(); });
}

void AcceptingLoop::moveEnded() {
    moveEnded_ = true;
    wake();
}

void AcceptingLoop::stop() {
    stopRequested_ = true;
    wake();
    if (acceptor_.joinable())
        acceptor_.join();
}

void AcceptingLoop::wake() const {
    if (wakeUp_ >= 0)
        (void)::eventfd_write(wakeUp_, 1);
}

void AcceptingLoop::report(const QString& peer) const {
    if (handlers_.peerRefused)
        handlers_.peerRefused(peer);
}

// --- The accepting thread ----------------------------------------------------------------

void AcceptingLoop::run() {
    while (!stopRequested_.load() && !workIsOver())
        acceptNextConnection();
    closeDown();
}

bool AcceptingLoop::workIsOver() const {
    if (openAssociations_.load() > 0)
        return false;
    if (moveEnded_.load())
        return true;
    return !anyAccepted_.load() && Clock::now() >= deadline_;
}

// One round: waits for a connection or a wake-up, at most pollMs, then joins the
// threads whose connection has ended.
void AcceptingLoop::acceptNextConnection() {
    pollfd watched[] = {{listenSocket_, POLLIN, 0}, {wakeUp_, POLLIN, 0}};
    if (::poll(watched, 2, pollMs) > 0) {
        if (watched[1].revents & POLLIN) {
            eventfd_t count = 0;
            (void)::eventfd_read(wakeUp_, &count);
        }
        if (watched[0].revents & POLLIN)
            acceptOne();
    }
    reapEndedConnections(false);
}

void AcceptingLoop::acceptOne() {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int socket = ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket >= 0)
        admit(socket, peerAddress(peer));
}

// The archive's connections up to the limit get an association thread; everyone else
// a refusal thread, up to a limit of their own.
void AcceptingLoop::admit(int socket, const QString& address) {
    const bool fromArchive = archiveAddresses_.count(address) > 0;
    if (fromArchive && archiveConnections_.load() < StorageListener::maxArchiveAssociations) {
        ++archiveConnections_;
        startConnection(socket, [this, address](int accepted) { serveArchive(accepted, address); });
        return;
    }
    if (refusals_.load() >= maxRefusalsAtOnce) {
        ::close(socket);
        report(QStringLiteral("%1 (too many connections at once)").arg(address));
        return;
    }
    ++refusals_;
    const Rejection rejection = fromArchive ? tooManyAtOnce : notTheArchive;
    startConnection(socket, [this, address, rejection](int accepted) { refusePeer(accepted, address, rejection); });
}

void AcceptingLoop::startConnection(int socket, std::function<void(int)> work) {
    auto connection = std::make_unique<Connection>();
    connection->watch = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    Connection* self = connection.get();
    connection->thread = std::thread([self, socket, work = std::move(work)] {
        work(socket);
        self->done = true;
    });
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections_.push_back(std::move(connection));
}

// Joins the threads whose connection has ended; with `all`, breaks off the others
// first (the listener is ending) and joins them too.
void AcceptingLoop::reapEndedConnections(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all && !(*it)->done.load() && (*it)->watch >= 0)
                ::shutdown((*it)->watch, SHUT_RDWR);
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : ended) {
        connection->thread.join();
        if (connection->watch >= 0)
            ::close(connection->watch);
    }
}

// The port closes first, so nobody new comes in while the rest is wound up.
void AcceptingLoop::closeDown() {
    ::close(listenSocket_);
    listenSocket_ = -1;
    ending_ = true;
    reapEndedConnections(true);
    spool_.finishHandOns(); // every kept image is handed on before `finished`
    if (!stopRequested_.load() && handlers_.finished)
        handlers_.finished();
    running_ = false; // after `finished`: whoever sees it ended finds the news of it already on its way
}

// --- A connection thread -----------------------------------------------------------------

void AcceptingLoop::serveArchive(int socket, const QString& address) {
    OFCondition failure;
    T_ASC_Association* association = receiveAssociation(network_, socket, rules_.tls.enabled, failure);
    if (!association) {
        // With TLS, the handshake comes first: a peer whose certificate we do not trust ends here.
        if (rules_.tls.enabled && !ending_.load())
            report(QStringLiteral("%1 (TLS: %2)").arg(address, printable(QByteArray(failure.text()))));
    } else if (ending_.load()) {
        // Broken off by the end of the listener: not a request the peer made.
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    } else {
        serveAssociation(association);
    }
    --archiveConnections_;
    wake(); // the archive's last association may have ended the work
}

void AcceptingLoop::serveAssociation(T_ASC_Association* association) {
    bool acknowledged = false;
    StorageScp scp(
        rules_, handlers_, stopRequested_,
        [this, &acknowledged] {
            acknowledged = true;
            anyAccepted_ = true;
            ++openAssociations_;
        },
        spool_);
    scp.serve(association); // drops and destroys the association when it ends
    if (acknowledged)
        --openAssociations_;
}

void AcceptingLoop::refusePeer(int socket, const QString& address, const Rejection& rejection) {
    const QString said = refuseAssociation(socket, rejection, stopRequested_);
    ::close(socket);
    --refusals_;
    report(QStringLiteral("%1 (%2)").arg(address, said));
}

} // namespace morvane::listener
