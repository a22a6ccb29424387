#include "net/internal/SocketHandover.h"
#include "net/internal/ListenerBasics.h"
#include "net/DicomNetwork.h"
#include "net/DicomTimeouts.h"

#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <unistd.h>

#include <memory>
#include <mutex>

namespace morvane::listener {

namespace {

std::mutex& handoverMutex() {
    static std::mutex mutex;
    return mutex;
}

// The hand-over lock of this thread while DCMTK is taking a socket, so that the
// transport layer can let it go the moment DCMTK has it.
thread_local std::unique_lock<std::mutex>* handoverInProgress = nullptr;

void endHandover() {
    if (handoverInProgress && handoverInProgress->owns_lock()) {
        dcmExternalSocketHandle.set(-1);
        handoverInProgress->unlock();
    }
}

// DCMTK asks its transport layer for the connection right after it took the socket.
class HandoverLayer : public DcmTransportLayer {
public:
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
        endHandover();
        return DcmTransportLayer::createConnection(openSocket, useSecureLayer);
    }
};

// The same with DICOM over TLS: the handshake follows the hand-over, on the
// connection's own thread.
class HandoverTlsLayer : public DcmTLSTransportLayer {
public:
    HandoverTlsLayer() : DcmTLSTransportLayer(NET_ACCEPTOR, nullptr, OFTrue) {}
    DcmTransportConnection* createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override {
        endHandover();
        return DcmTLSTransportLayer::createConnection(openSocket, useSecureLayer);
    }
};

DcmTransportLayer* transportLayerFor(int port, const DicomTls& tls) {
    if (!tls.enabled)
        return new HandoverLayer;
    auto layer = std::make_unique<HandoverTlsLayer>();
    configureTls(*layer, tls, QStringLiteral("Empfang auf Port %1").arg(port));
    return layer.release();
}

OFCondition initializeOnSocket(int listenSocket, T_ASC_Network*& network) {
    std::lock_guard<std::mutex> lock(handoverMutex());
    // With a socket at hand DCMTK opens no listening port of its own: ours is the one.
    dcmExternalSocketHandle.set(listenSocket);
    const OFCondition made = ASC_initializeNetwork(NET_ACCEPTOR, 0, DicomTimeouts::AssociationSeconds, &network);
    dcmExternalSocketHandle.set(-1);
    return made;
}

void dropAssociation(T_ASC_Association*& association) {
    ASC_dropAssociation(association);
    ASC_destroyAssociation(&association);
}

} // namespace

T_ASC_Network* acceptingNetwork(int port, int listenSocket, const DicomTls& tls) {
    T_ASC_Network* network = nullptr;
    OFCondition made = initializeOnSocket(listenSocket, network);
    if (made.good()) {
        try {
            made = ASC_setTransportLayer(network, transportLayerFor(port, tls), 1);
        } catch (...) {
            ASC_dropNetwork(&network);
            throw;
        }
    }
    if (made.bad()) {
        if (network)
            ASC_dropNetwork(&network);
        listenFailed(port, QString::fromLocal8Bit(made.text()));
    }
    return network;
}

// We take the largest PDU DCMTK allows: the archive then sends a cine loop of
// megabytes in an eighth of the pieces (and reads) of the default 16 KiB.
T_ASC_Association* receiveAssociation(T_ASC_Network* network, int socket, bool secure, OFCondition& failure) {
    T_ASC_Association* association = nullptr;
    std::unique_lock<std::mutex> lock(handoverMutex());
    handoverInProgress = &lock;
    dcmExternalSocketHandle.set(socket);
    failure = ASC_receiveAssociation(network, &association, ASC_MAXIMUMPDUSIZE, nullptr, nullptr, secure ? OFTrue : OFFalse,
                                     DUL_NOBLOCK, DicomTimeouts::AssociationSeconds);
    // Still locked: DCMTK never asked for a connection, so the socket is still ours.
    const bool taken = !lock.owns_lock();
    endHandover();
    handoverInProgress = nullptr;
    if (!taken)
        ::close(socket);
    if (failure.bad()) {
        if (association)
            dropAssociation(association);
        return nullptr;
    }
    return association;
}

} // namespace morvane::listener
