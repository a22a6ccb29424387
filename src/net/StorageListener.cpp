/*
 * Builds the storage listener in its constructor, in order: it checks the rules, prepares the
 * network, resolves the archive's addresses and binds the port, so each of these fails before any
 * thread is started. It then hands the socket and the network to an AcceptingLoop and starts it.
 * Every public method after that forwards to the loop.
 */
#include "net/StorageListener.h"
#include "net/internal/AcceptingLoop.h"
#include "net/internal/ListenPort.h"
#include "net/internal/ListenerBasics.h"
#include "net/internal/SocketHandover.h"
#include "net/DicomNetwork.h"

#include <QDir>

#include <unistd.h>

namespace morvane {

using namespace listener;

namespace {

void checkRules(const StorageListener::Rules& rules) {
    if (rules.port < 1 || rules.port > 65535)
        listenFailed(rules.port, QStringLiteral("keine gültige Portnummer (1 bis 65535)."));
    // Only the Storage service writes images, so the spool folder is checked for it alone;
    // CommitmentReports needs none.
    const bool takesImages = rules.service == StorageListener::Rules::Service::Storage;
    if (takesImages && (rules.spoolFolder.isEmpty() || !QDir(rules.spoolFolder).exists()))
        listenFailed(rules.port,
                     QStringLiteral("der Spool-Ordner \"%1\" fehlt.").arg(QDir::toNativeSeparators(rules.spoolFolder)));
    checkAeTitle(rules.calledAET, QStringLiteral("eigene AE-Titel"), QStringLiteral("Empfang auf Port %1").arg(rules.port));
}

} // namespace

// For example, 7 gives "00007.dcm". Numbers beyond 99999 just grow wider, such as "100000.dcm".
QString spoolImageName(int number) { return QStringLiteral("%1.dcm").arg(number, 5, 10, QLatin1Char('0')); }

StorageListener::StorageListener(const Rules& rules, Handlers handlers) : port_(rules.port) {
    checkRules(rules);
    prepareDicomNetwork();
    // The peer's address is all we judge by; a name lookup per connection only delays.
    dcmDisableGethostbyaddr.set(OFTrue);
    std::set<QString> archiveAddresses = resolveArchiveAddresses(rules.port, rules.archiveHosts);
    const int listenSocket = openListenSocket(rules.port);
    T_ASC_Network* network = nullptr;
    try {
        network = acceptingNetwork(rules.port, listenSocket, rules.tls);
    } catch (...) {
        ::close(listenSocket);
        throw;
    }
    // From here the loop holds the socket and the network.
    loop_ = std::make_unique<AcceptingLoop>(rules, std::move(handlers), std::move(archiveAddresses), listenSocket, network);
    loop_->start();
}

// Defaulted here, where AcceptingLoop is a complete type, because the header only forward-declares
// it for the unique_ptr.
StorageListener::~StorageListener() = default;

bool StorageListener::settle(std::chrono::milliseconds bound) { return loop_->settle(bound); }

bool StorageListener::isRunning() const { return loop_->isRunning(); }

void StorageListener::moveEnded() { loop_->moveEnded(); }

void StorageListener::stop() { loop_->stop(); }

} // namespace morvane
