#include "net/StorageListener.h"
#include "net/DicomNetwork.h"
#include "net/DicomTimeouts.h"
#include "dicom/ImageImpl.h"
#include "log/MorvaneError.h"

#include <QDir>
#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scpthrd.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <set>

namespace morvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often the accepting thread looks whether its work is done when nothing woke it
// (the deadline for the archive's first association passing).
constexpr int pollMs = 100;
// Refusals being written at once; a stranger beyond that is cut off without a word.
constexpr int maxRefusalsAtOnce = 8;
// How much of a refused peer's talk is read after the refusal, so that closing the
// socket does not reset the connection before the peer has read why.
constexpr std::size_t maxDrainBytes = 64 * 1024;
constexpr auto drainTime = std::chrono::seconds(1);

// The refusal for an instance of another study: this listener is only authorised to
// take the study it asked for. The archive counts it as a failed sub-operation, so
// the retrieval reports it instead of passing silently.
constexpr Uint16 statusNotRequestedStudy = STATUS_STORE_Refused_NotAuthorized; // 0x0124
// The refusal for an image whose text cannot be read in UTF-8.
constexpr Uint16 statusUnreadable = STATUS_STORE_Error_CannotUnderstand; // 0xC000
// The refusal for an image that cannot be written to the spool: the archive must not
// count as delivered what exists nowhere but in our memory.
constexpr Uint16 statusCannotSpool = STATUS_STORE_Refused_OutOfResources; // 0xA700

// Every storage SOP class, in the transfer syntaxes we can keep. Uncompressed
// first: when a sender offers several syntaxes in one presentation context, it must
// never be asked to compress an image lossily for us. Each image otherwise arrives
// in the syntax it is held in.
OFCondition acceptStorageContexts(T_ASC_Parameters& params) {
    const char* transferSyntaxes[] = {
        UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
        UID_BigEndianExplicitTransferSyntax,    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
        UID_JPEGProcess14SV1TransferSyntax,     UID_JPEGProcess14TransferSyntax,
        UID_JPEGLSLosslessTransferSyntax,       UID_RLELosslessTransferSyntax,
        UID_JPEG2000LosslessOnlyTransferSyntax, UID_JPEGProcess1TransferSyntax,
        UID_JPEGProcess2_4TransferSyntax,       UID_JPEGLSLossyTransferSyntax,
        UID_JPEG2000TransferSyntax};
    return ASC_acceptContextsWithPreferredTransferSyntaxes(&params, dcmAllStorageSOPClassUIDs,
                                                           numberOfDcmAllStorageSOPClassUIDs, transferSyntaxes,
                                                           static_cast<int>(std::size(transferSyntaxes)));
}

// Read in the archive's log, so in the archive's language: English.
const char* refusalComment(Uint16 status) {
    switch (status) {
    case statusNotRequestedStudy:
        return "Instance is not of the requested study";
    case statusUnreadable:
        return "Character set cannot be converted to UTF-8";
    case statusCannotSpool:
        return "Image cannot be written to disk";
    default:
        return "Image cannot be kept";
    }
}

QString trimmedText(const OFString& text) { return QString::fromLatin1(text.c_str()).trimmed(); }

// A peer's own words go into a log line: nothing in them may break the line.
QString printable(const QByteArray& bytes) {
    QString text;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        text += (c >= 0x20 && c < 0x7f) ? QChar(c) : QChar(u'?');
    }
    return text.trimmed();
}

QString studyOf(DcmDataset& dataset) {
    OFString uid;
    dataset.findAndGetOFString(DCM_StudyInstanceUID, uid);
    return trimmedText(uid);
}

[[noreturn]] void listenFailed(int port, const QString& why) {
    throw MorvaneError(ErrorNumber::ListenFailed,
                       QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: %2").arg(port).arg(why));
}

// --- Handing an accepted socket to DCMTK ----------------------------------------------
//
// The listener accepts its connections itself, so that a peer is judged by its address
// before DCMTK reads a byte from it. DCMTK takes an accepted socket through one
// process-wide variable (meant for inetd); the mutex keeps two hand-overs apart, and is
// let go as soon as DCMTK has the socket, so a slow peer delays nobody else.

std::mutex& handoverMutex() {
    static std::mutex mutex;
    return mutex;
}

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

T_ASC_Network* acceptingNetwork(int port, int listenSocket, const DicomTls& tls) {
    T_ASC_Network* network = nullptr;
    OFCondition made;
    {
        std::lock_guard<std::mutex> lock(handoverMutex());
        // With a socket at hand DCMTK opens no listening port of its own: ours is the one.
        dcmExternalSocketHandle.set(listenSocket);
        made = ASC_initializeNetwork(NET_ACCEPTOR, 0, DicomTimeouts::AssociationSeconds, &network);
        dcmExternalSocketHandle.set(-1);
    }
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

// Reads the association request on the socket (after the TLS handshake, with TLS);
// nullptr when none came, with `failure` saying why. The socket is DCMTK's from then
// on, or closed. We take the largest PDU DCMTK allows: the archive then sends a
// cine loop of megabytes in an eighth of the pieces (and reads) of the default 16 KiB.
T_ASC_Association* receiveAssociation(T_ASC_Network* network, int socket, bool secure, OFCondition& failure) {
    T_ASC_Association* association = nullptr;
    std::unique_lock<std::mutex> lock(handoverMutex());
    handoverInProgress = &lock;
    dcmExternalSocketHandle.set(socket);
    const OFCondition received = ASC_receiveAssociation(network, &association, ASC_MAXIMUMPDUSIZE, nullptr, nullptr,
                                                        secure ? OFTrue : OFFalse, DUL_NOBLOCK, DicomTimeouts::AssociationSeconds);
    failure = received;
    const bool taken = !lock.owns_lock();
    endHandover();
    handoverInProgress = nullptr;
    if (!taken)
        ::close(socket);
    if (received.bad()) {
        if (association) {
            ASC_dropAssociation(association);
            ASC_destroyAssociation(&association);
        }
        return nullptr;
    }
    return association;
}

// --- Refusing a peer without DCMTK ------------------------------------------------------

bool waitReadable(int socket, Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd watched{socket, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, pollMs)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
    return false;
}

bool readFully(int socket, unsigned char* buffer, std::size_t size, Clock::time_point deadline,
               const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitReadable(socket, deadline, stop))
            return false;
        const ssize_t got = ::recv(socket, buffer + done, size - done, 0);
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A-ASSOCIATE-RJ: result, source and reason as the standard numbers them.
struct Rejection {
    unsigned char result;
    unsigned char source;
    unsigned char reason;
};
// Not the archive: rejected-permanent, by the service user, no reason given.
constexpr Rejection notTheArchive{1, 1, 1};
// The archive once too often at a time: rejected-transient, local limit exceeded.
constexpr Rejection tooManyAtOnce{2, 3, 2};

// Reads what the peer opens with, rejects an association request, and says who it was.
QString refuse(int socket, const Rejection& rejection, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::seconds(DicomTimeouts::AssociationSeconds);
    // PDU type, reserved, length (4); protocol version (2), reserved (2), called AE
    // (16), calling AE (16).
    unsigned char request[42] = {};
    QString said = QStringLiteral("no association request");
    bool isRequest = false;
    if (readFully(socket, request, 6, deadline, stop)) {
        isRequest = request[0] == 0x01;
        if (!isRequest)
            said = QStringLiteral("PDU type 0x%1 instead of an association request").arg(request[0], 2, 16, QLatin1Char('0'));
        else if (readFully(socket, request + 6, sizeof(request) - 6, deadline, stop))
            said = QStringLiteral("calling AE %1, called AE %2")
                       .arg(printable(QByteArray(reinterpret_cast<const char*>(request + 26), 16)),
                            printable(QByteArray(reinterpret_cast<const char*>(request + 10), 16)));
    }
    if (isRequest) {
        const unsigned char reject[10] = {0x03, 0, 0, 0, 0, 4, 0, rejection.result, rejection.source, rejection.reason};
        (void)::send(socket, reject, sizeof(reject), MSG_NOSIGNAL);
    }
    ::shutdown(socket, SHUT_WR);
    unsigned char sink[4096];
    std::size_t drained = 0;
    const auto drainEnd = Clock::now() + drainTime;
    while (drained < maxDrainBytes && waitReadable(socket, drainEnd, stop)) {
        const ssize_t got = ::recv(socket, sink, sizeof(sink), 0);
        if (got <= 0)
            break;
        drained += static_cast<std::size_t>(got);
    }
    return said;
}

QString peerAddress(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

std::set<QString> resolveArchive(int port, const QStringList& hosts) {
    std::set<QString> addresses;
    for (const QString& host : hosts) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.trimmed().toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
            listenFailed(port, QStringLiteral("der Rechner \"%1\" des Archivs (RemoteNode, ArchiveStoreNodes) ist nicht bekannt.")
                                   .arg(host.trimmed()));
        for (const addrinfo* entry = found; entry; entry = entry->ai_next)
            addresses.insert(peerAddress(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)));
        ::freeaddrinfo(found);
    }
    if (addresses.empty())
        listenFailed(port, QStringLiteral("kein Rechner des Archivs angegeben (RemoteNode)."));
    return addresses;
}

int openListenSocket(int port) {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening < 0)
        listenFailed(port, QString::fromLocal8Bit(std::strerror(errno)));
    const int reuse = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listening, SOMAXCONN) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(listening);
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden (ist der Port belegt?): %2")
                               .arg(port)
                               .arg(why));
    }
    return listening;
}

} // namespace

// What the archive's associations share of the spool: the running number that names
// each image's file, whether the spool has failed (then nothing more is written), and
// the thread that reads the stored images back from their files and hands them on, in
// the order they were stored, so that the archive's next image does not wait for it.
class SpoolState {
public:
    explicit SpoolState(StorageListener::Handlers& handlers) : handlers_(handlers) {}
    ~SpoolState() { finishHandOns(); }
    SpoolState(const SpoolState&) = delete;
    SpoolState& operator=(const SpoolState&) = delete;

    std::atomic<int> received{0};
    std::atomic<bool> failed{false};

    // Called before the archive hears the image was kept, so that the end of its
    // C-MOVE cannot overtake the image.
    void handOnLater(const QString& path) {
        const std::lock_guard<std::mutex> lock(lock_);
        if (!worker_.joinable())
            worker_ = std::thread([this] { handOnQueued(); }); // may throw: then nothing is queued
        queued_.push_back(path);
        ++begun_;
        changed_.notify_all();
    }

    // Until as many have been handed on as had been queued when asked (images the
    // archive still sends meanwhile do not keep the caller waiting); false after `bound`.
    bool waitForHandOns(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(lock_);
        const long long begun = begun_;
        return changed_.wait_for(lock, bound, [this, begun] { return ended_ >= begun; });
    }

    // Hands on what is queued and ends the thread.
    void finishHandOns() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            finishing_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable())
            worker_.join();
        const std::lock_guard<std::mutex> lock(lock_);
        finishing_ = false; // a later image starts the thread again
    }

    void retrievalFailed(const QString& why) {
        failed = true;
        if (handlers_.spoolFailed)
            handlers_.spoolFailed(why);
    }

private:
    void handOnQueued() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return finishing_ || !queued_.empty(); });
            if (queued_.empty())
                return;
            const QString path = queued_.front();
            queued_.pop_front();
            lock.unlock();
            handOn(path);
            lock.lock();
            ++ended_;
            changed_.notify_all();
        }
    }

    // Reads the image back (short values only; the rest stays in its file) and hands
    // it on. The archive already counts it as delivered, so a failure here fails the
    // retrieval, as a spool that cannot be written does.
    void handOn(const QString& path) {
        try {
            Image image = Image::fromSpoolFile(path);
            if (handlers_.imageReceived)
                handlers_.imageReceived(std::move(image));
        } catch (const MorvaneError& error) {
            retrievalFailed(error.description());
        } catch (const std::exception& error) {
            retrievalFailed(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(error.what())));
        }
    }

    StorageListener::Handlers& handlers_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<QString> queued_;
    long long begun_ = 0;
    long long ended_ = 0;
    bool finishing_ = false;
    std::thread worker_;
};

// DCMTK's service class provider for one association of the archive: called to our AE
// title, storage only, the requested study only, each image to the spool.
class StorageScp : public DcmThreadSCP {
public:
    StorageScp(const StorageListener::Rules& rules, StorageListener::Handlers& handlers, const std::atomic<bool>& stopRequested,
               std::function<void()> acknowledged, SpoolState& spoolState)
        : rules_(rules), handlers_(handlers), stopRequested_(stopRequested), acknowledged_(std::move(acknowledged)),
          spoolState_(spoolState) {
        setAETitle(rules.calledAET.toStdString().c_str());
        setRespondWithCalledAETitle(OFFalse);
        setACSETimeout(DicomTimeouts::AssociationSeconds);
        setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        setDIMSETimeout(DicomTimeouts::IncomingAssociationSeconds);
        setHostLookupEnabled(OFFalse);
        setVerbosePCMode(followDebugSetting() ? OFTrue : OFFalse);
        setProgressNotificationMode(OFFalse);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        addPresentationContext(UID_UltrasoundImageStorage, syntaxes);
    }

    OFCondition serve(T_ASC_Association* association) { return run(association); }

protected:
    // DCMTK 3.6.7 keeps at most 128 contexts in an SCP profile, fewer than there are
    // storage SOP classes; so they are accepted with DCMTK's association API, as its
    // storescp does. The parameters belong to the association being negotiated.
    void notifyAssociationRequest(const T_ASC_Parameters& params, DcmSCPActionType& action) override {
        if (acceptStorageContexts(const_cast<T_ASC_Parameters&>(params)).bad())
            action = DCMSCP_ACTION_REFUSE_ASSOCIATION;
        if (trimmedText(params.DULparams.calledAPTitle) != rules_.calledAET.trimmed() && handlers_.peerRefused)
            handlers_.peerRefused(QStringLiteral("%1 (calling AE %2, called AE %3)")
                                      .arg(QString::fromLatin1(params.DULparams.callingPresentationAddress),
                                           printable(params.DULparams.callingAPTitle),
                                           printable(params.DULparams.calledAPTitle)));
    }
    OFCondition negotiateAssociation() override { return EC_Normal; }

    OFBool checkCalledAETitleAccepted(const OFString& calledAE) override {
        return trimmedText(calledAE) == rules_.calledAET.trimmed();
    }

    void notifyAssociationAcknowledge() override {
        acknowledged_();
        if (handlers_.associationAccepted)
            handlers_.associationAccepted();
    }

    OFCondition handleIncomingCommand(T_DIMSE_Message* message, const DcmPresentationContextInfo& context) override {
        // A stopped listener takes nothing more: DCMTK aborts the association.
        if (stopRequested_.load())
            return NET_EC_StopAfterAssociation;
        if (message->CommandField == DIMSE_C_STORE_RQ)
            return storeImage(message->msg.CStoreRQ, context.presentationContextID);
        return DcmSCP::handleIncomingCommand(message, context);
    }

    void notifyDIMSEError(const OFCondition& condition) override {
        if (!stopRequested_.load())
            DcmSCP::notifyDIMSEError(condition);
    }

private:
    OFCondition storeImage(T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId) {
        auto file = std::make_unique<DcmFileFormat>();
        DcmDataset* dataset = file->getDataset();
        const OFCondition received = receiveSTORERequest(request, contextId, dataset);
        if (received.bad())
            return received; // DCMTK aborts the association
        QString path;
        const Uint16 status = keep(std::move(file), path);
        if (status != STATUS_STORE_Success)
            return sendStatus(request, contextId, status);
        // The archive waits for the answer, not for this: the image is read back for
        // the list and the viewer while the archive sends its next one.
        try {
            spoolState_.handOnLater(path);
        } catch (const std::exception&) {
            QFile::remove(path);
            return sendStatus(request, contextId, statusCannotSpool); // nothing may escape into DCMTK's loop
        }
        return sendStatus(request, contextId, status);
    }

    // Writes the image to the spool when it may be kept; the status tells the archive.
    Uint16 keep(std::unique_ptr<DcmFileFormat> file, QString& path) {
        DcmDataset& dataset = *file->getDataset();
        if (studyOf(dataset) != rules_.studyInstanceUID.trimmed())
            return statusNotRequestedStudy;
        // Written in the syntax it arrived in, which its new file meta header records.
        const E_TransferSyntax arrived = dataset.getOriginalXfer();
        const int number = spoolState_.received.fetch_add(1) + 1;
        path = QStringLiteral("%1/%2.dcm").arg(rules_.spoolFolder).arg(number, 5, 10, QLatin1Char('0'));
        if (!spool(*file, arrived, path))
            return statusCannotSpool;
        try {
            // Its text must read in UTF-8 before the archive hears it was kept; the
            // copy in memory is converted for that and then let go.
            (void)ImageAccess::fromArrival(std::move(file));
        } catch (const MorvaneError&) {
            QFile::remove(path);
            return statusUnreadable;
        } catch (const std::exception&) {
            QFile::remove(path);
            return statusCannotSpool; // nothing may escape into DCMTK's loop
        }
        return STATUS_STORE_Success;
    }

    // After the first failure nothing more is written: the retrieval has failed.
    bool spool(DcmFileFormat& file, E_TransferSyntax arrived, const QString& path) {
        if (spoolState_.failed.load())
            return false;
        QString why;
        try {
            saveDicomFile(file, arrived, path);
            return true;
        } catch (const MorvaneError& error) {
            why = error.description();
        }
        QFile::remove(path); // nothing half stays behind
        spoolState_.retrievalFailed(why);
        return false;
    }

    OFCondition sendStatus(const T_DIMSE_C_StoreRQ& request, T_ASC_PresentationContextID contextId, Uint16 status) {
        DcmDataset* detail = nullptr;
        if (status != STATUS_STORE_Success) {
            DcmLongString comment(DCM_ErrorComment);
            comment.putString(refusalComment(status));
            addStatusDetail(&detail, &comment);
        }
        const OFCondition sent = sendSTOREResponse(contextId, request.MessageID, request.AffectedSOPClassUID,
                                                   request.AffectedSOPInstanceUID, status, detail);
        delete detail;
        return sent;
    }

    const StorageListener::Rules& rules_;
    StorageListener::Handlers& handlers_;
    const std::atomic<bool>& stopRequested_;
    std::function<void()> acknowledged_;
    SpoolState& spoolState_;
};

// One accepted connection on its own thread. `watch` is a second descriptor of its
// socket, so that stop() can break off a connection whose socket DCMTK owns.
struct Connection {
    std::thread thread;
    int watch = -1;
    std::atomic<bool> done{false};
};

struct StorageListener::Impl {
    Rules rules;
    Handlers handlers;
    SpoolState spool{handlers}; // shared by the archive's associations
    std::set<QString> archiveAddresses;
    int listenSocket = -1;
    T_ASC_Network* network = nullptr;
    Clock::time_point deadline;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ending{false}; // connections still open are being broken off
    std::atomic<bool> running{false};
    std::atomic<bool> moveEnded{false};
    std::atomic<bool> anyAccepted{false};
    std::atomic<int> archiveConnections{0}; // accepted sockets of the archive, association or not
    std::atomic<int> openAssociations{0};   // acknowledged and not yet ended
    std::atomic<int> refusals{0};
    std::mutex connectionsMutex;
    std::list<std::unique_ptr<Connection>> connections;
    std::thread acceptor;
    // Written to when the work may be over, so that the accepting thread looks at
    // once rather than at its next round.
    int wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    void wake() const {
        if (wakeUp >= 0)
            (void)::eventfd_write(wakeUp, 1);
    }
    ~Impl() {
        if (wakeUp >= 0)
            ::close(wakeUp);
    }

    void run();
    bool workIsOver() const;
    void admit(int socket, const QString& address);
    void startConnection(int socket, std::function<void(int)> work);
    void serveArchive(int socket, const QString& address);
    void refusePeer(int socket, const QString& address, const Rejection& rejection);
    void reapEndedConnections(bool all);
    void report(const QString& peer) const {
        if (handlers.peerRefused)
            handlers.peerRefused(peer);
    }
};

bool StorageListener::Impl::workIsOver() const {
    if (openAssociations.load() > 0)
        return false;
    if (moveEnded.load())
        return true;
    return !anyAccepted.load() && Clock::now() >= deadline;
}

void StorageListener::Impl::run() {
    while (!stopRequested.load() && !workIsOver()) {
        pollfd watched[] = {{listenSocket, POLLIN, 0}, {wakeUp, POLLIN, 0}};
        if (::poll(watched, 2, pollMs) > 0) {
            if (watched[1].revents & POLLIN) {
                eventfd_t count = 0;
                (void)::eventfd_read(wakeUp, &count);
            }
            if (watched[0].revents & POLLIN) {
                sockaddr_in peer{};
                socklen_t length = sizeof(peer);
                const int socket = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
                if (socket >= 0)
                    admit(socket, peerAddress(peer));
            }
        }
        reapEndedConnections(false);
    }
    ::close(listenSocket);
    listenSocket = -1;
    ending = true;
    reapEndedConnections(true);
    spool.finishHandOns(); // every kept image is handed on before `finished`
    if (!stopRequested.load() && handlers.finished)
        handlers.finished();
    running = false; // after `finished`: whoever sees it ended finds the news of it already on its way
}

void StorageListener::Impl::admit(int socket, const QString& address) {
    const bool fromArchive = archiveAddresses.count(address) > 0;
    if (fromArchive && archiveConnections.load() < maxArchiveAssociations) {
        ++archiveConnections;
        startConnection(socket, [this, address](int accepted) { serveArchive(accepted, address); });
        return;
    }
    if (refusals.load() >= maxRefusalsAtOnce) {
        ::close(socket);
        report(QStringLiteral("%1 (too many connections at once)").arg(address));
        return;
    }
    ++refusals;
    const Rejection rejection = fromArchive ? tooManyAtOnce : notTheArchive;
    startConnection(socket, [this, address, rejection](int accepted) { refusePeer(accepted, address, rejection); });
}

void StorageListener::Impl::startConnection(int socket, std::function<void(int)> work) {
    auto connection = std::make_unique<Connection>();
    connection->watch = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    Connection* self = connection.get();
    connection->thread = std::thread([self, socket, work = std::move(work)] {
        work(socket);
        self->done = true;
    });
    std::lock_guard<std::mutex> lock(connectionsMutex);
    connections.push_back(std::move(connection));
}

void StorageListener::Impl::serveArchive(int socket, const QString& address) {
    OFCondition failure;
    T_ASC_Association* association = receiveAssociation(network, socket, rules.tls.enabled, failure);
    // With TLS, the handshake comes first: a peer whose certificate we do not trust ends here.
    if (!association && rules.tls.enabled && !ending.load())
        report(QStringLiteral("%1 (TLS: %2)").arg(address, printable(QByteArray(failure.text()))));
    if (association && ending.load()) {
        // Broken off by the end of the listener: not a request the peer made.
        ASC_dropAssociation(association);
        ASC_destroyAssociation(&association);
    }
    if (association) {
        bool acknowledged = false;
        StorageScp scp(
            rules, handlers, stopRequested,
            [this, &acknowledged] {
                acknowledged = true;
                anyAccepted = true;
                ++openAssociations;
            },
            spool);
        scp.serve(association); // drops and destroys the association when it ends
        if (acknowledged)
            --openAssociations;
    }
    --archiveConnections;
    wake(); // the archive's last association may have ended the work
}

void StorageListener::Impl::refusePeer(int socket, const QString& address, const Rejection& rejection) {
    const QString said = refuse(socket, rejection, stopRequested);
    ::close(socket);
    --refusals;
    report(QStringLiteral("%1 (%2)").arg(address, said));
}

// Joins the threads whose connection has ended; with `all`, breaks off the others
// first (the listener is ending) and joins them too.
void StorageListener::Impl::reapEndedConnections(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (all && !(*it)->done.load() && (*it)->watch >= 0)
                ::shutdown((*it)->watch, SHUT_RDWR);
            if (all || (*it)->done.load()) {
                ended.push_back(std::move(*it));
                it = connections.erase(it);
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

StorageListener::StorageListener(const Rules& rules, Handlers handlers) : port_(rules.port), impl_(std::make_unique<Impl>()) {
    if (rules.port < 1 || rules.port > 65535)
        listenFailed(rules.port, QStringLiteral("keine gültige Portnummer (1 bis 65535)."));
    if (rules.spoolFolder.isEmpty() || !QDir(rules.spoolFolder).exists())
        listenFailed(rules.port,
                     QStringLiteral("der Spool-Ordner \"%1\" fehlt.").arg(QDir::toNativeSeparators(rules.spoolFolder)));
    checkAeTitle(rules.calledAET, QStringLiteral("eigene AE-Titel"), QStringLiteral("Empfang auf Port %1").arg(rules.port));
    prepareDicomNetwork();
    // The peer's address is all we judge by; a name lookup per connection only delays.
    dcmDisableGethostbyaddr.set(OFTrue);
    impl_->rules = rules;
    impl_->handlers = std::move(handlers);
    impl_->archiveAddresses = resolveArchive(rules.port, rules.archiveHosts);
    impl_->listenSocket = openListenSocket(rules.port);
    try {
        impl_->network = acceptingNetwork(rules.port, impl_->listenSocket, rules.tls);
    } catch (...) {
        ::close(impl_->listenSocket);
        throw;
    }
    impl_->deadline = Clock::now() + rules.associationWait;
    impl_->running = true;
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->run(); });
}

StorageListener::~StorageListener() {
    stop();
    if (impl_->network)
        ASC_dropNetwork(&impl_->network);
}

bool StorageListener::settle(std::chrono::milliseconds bound) { return impl_->spool.waitForHandOns(bound); }

bool StorageListener::isRunning() const { return impl_->running.load(); }

void StorageListener::moveEnded() {
    impl_->moveEnded = true;
    impl_->wake();
}

void StorageListener::stop() {
    impl_->stopRequested = true;
    impl_->wake();
    if (impl_->acceptor.joinable())
        impl_->acceptor.join();
}

} // namespace morvane
