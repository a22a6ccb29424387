#pragma once
// The accepting thread of the storage listener and the connection threads it starts
// and joins (the map is in net/StorageListener.h). It owns the listening socket and
// DCMTK's network on it from its construction on.
#include "net/StorageListener.h"
#include "net/internal/ListenerBasics.h"
#include "net/internal/SharedSpool.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace morvane::listener {

struct Rejection;

class AcceptingLoop {
public:
    AcceptingLoop(const StorageListener::Rules& rules, StorageListener::Handlers handlers, std::set<QString> archiveAddresses,
                  int listenSocket, T_ASC_Network* network);
    // Stops first: DCMTK's network goes only once no association uses it.
    ~AcceptingLoop();
    AcceptingLoop(const AcceptingLoop&) = delete;
    AcceptingLoop& operator=(const AcceptingLoop&) = delete;

    // Starts the accepting thread; the wait for the archive's first association
    // begins now.
    void start();
    bool isRunning() const { return running_.load(); }
    void moveEnded();
    bool settle(std::chrono::milliseconds bound) { return spool_.waitForHandOns(bound); }
    void stop();

private:
    struct Connection;

    void run();
    bool workIsOver() const;
    void acceptNextConnection();
    void acceptOne();
    void admit(int socket, const QString& address);
    void startConnection(int socket, std::function<void(int)> work);
    void serveArchive(int socket, const QString& address);
    void serveAssociation(T_ASC_Association* association);
    void refusePeer(int socket, const QString& address, const Rejection& rejection);
    void reapEndedConnections(bool all);
    void closeDown();
    void report(const QString& peer) const;
    void wake() const;

    const StorageListener::Rules rules_;
    StorageListener::Handlers handlers_;
    SharedSpool spool_{rules_.spoolFolder, handlers_}; // shared by the archive's associations
    const std::set<QString> archiveAddresses_;
    int listenSocket_;
    T_ASC_Network* network_;
    Clock::time_point deadline_;

    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> ending_{false}; // connections still open are being broken off
    std::atomic<bool> running_{false};
    std::atomic<bool> moveEnded_{false};
    std::atomic<bool> anyAccepted_{false};
    std::atomic<int> archiveConnections_{0}; // accepted sockets of the archive, association or not
    std::atomic<int> openAssociations_{0};   // acknowledged and not yet ended
    std::atomic<int> refusals_{0};
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
    // Written to when the work may be over, so that the accepting thread looks at
    // once rather than at its next round.
    const int wakeUp_;
};

} // namespace morvane::listener
