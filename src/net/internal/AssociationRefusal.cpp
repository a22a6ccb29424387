#include "net/internal/AssociationRefusal.h"
#include "net/internal/ListenerBasics.h"
#include "net/DicomTimeouts.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace morvane::listener {

namespace {

// How much of a refused peer's talk is read after the refusal, so that closing the
// socket does not reset the connection before the peer has read why.
constexpr std::size_t maxDrainBytes = 64 * 1024;
constexpr auto drainTime = std::chrono::seconds(1);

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

QString aeTitleAt(const unsigned char* pdu, std::size_t offset) {
    return printable(QByteArray(reinterpret_cast<const char*>(pdu + offset), 16));
}

// What a peer opened with: whether it asked for an association, and in words.
struct Opening {
    bool isRequest = false;
    QString said = QStringLiteral("no association request");
};

Opening readOpening(int socket, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::seconds(DicomTimeouts::AssociationSeconds);
    // PDU type, reserved, length (4); protocol version (2), reserved (2), called AE
    // (16), calling AE (16).
    unsigned char request[42] = {};
    Opening opening;
    if (!readFully(socket, request, 6, deadline, stop))
        return opening;
    opening.isRequest = request[0] == 0x01;
    if (!opening.isRequest)
        opening.said = QStringLiteral("PDU type 0x%1 instead of an association request").arg(request[0], 2, 16, QLatin1Char('0'));
    else if (readFully(socket, request + 6, sizeof(request) - 6, deadline, stop))
        opening.said = QStringLiteral("calling AE %1, called AE %2").arg(aeTitleAt(request, 26), aeTitleAt(request, 10));
    return opening;
}

void sendRejection(int socket, const Rejection& rejection) {
    // PDU type 3, reserved, length 4; reserved, result, source, reason.
    const unsigned char reject[10] = {0x03, 0, 0, 0, 0, 4, 0, rejection.result, rejection.source, rejection.reason};
    (void)::send(socket, reject, sizeof(reject), MSG_NOSIGNAL);
}

// Our side is closed for writing; what the peer still sends is read and dropped, a
// little and briefly, so that it reads the rejection before the connection goes.
void drainBeforeClose(int socket, const std::atomic<bool>& stop) {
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
}

} // namespace

QString refuseAssociation(int socket, const Rejection& rejection, const std::atomic<bool>& stop) {
    const Opening opening = readOpening(socket, stop);
    if (opening.isRequest)
        sendRejection(socket, rejection);
    drainBeforeClose(socket, stop);
    return opening.said;
}

} // namespace morvane::listener
