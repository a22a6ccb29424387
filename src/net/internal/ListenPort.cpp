/*
 * Resolves the archive's hosts to dotted IPv4 addresses and opens the listening socket on every
 * IPv4 interface. A peer is later matched by comparing the text from peerAddress with these
 * addresses. Each failure throws MorvaneError (ListenFailed).
 */
#include "net/internal/ListenPort.h"
#include "net/internal/ListenerBasics.h"
#include "log/MorvaneError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane::listener {

namespace {

void addAddressesOf(int port, const QString& host, std::set<QString>& addresses) {
    addrinfo hints{};
    // Only IPv4 is asked for, to match the AF_INET socket, so a host with only IPv6 addresses
    // fails as unknown.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        listenFailed(port, QStringLiteral("der Rechner \"%1\" des Archivs (RemoteNode, ArchiveStoreNodes) ist nicht bekannt.").arg(host));
    for (const addrinfo* entry = found; entry; entry = entry->ai_next)
        addresses.insert(peerAddress(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr)));
    ::freeaddrinfo(found);
}

} // namespace

std::set<QString> resolveArchiveAddresses(int port, const QStringList& hosts) {
    std::set<QString> addresses;
    for (const QString& host : hosts)
        addAddressesOf(port, host.trimmed(), addresses);
    // Reached only with an empty host list, because a host that cannot be resolved has already
    // thrown.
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
        // errno is read before close, which may change it.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(listening);
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden (ist der Port belegt?): %2")
                               .arg(port)
                               .arg(why));
    }
    return listening;
}

QString peerAddress(const sockaddr_in& peer) {
    // INET_ADDRSTRLEN holds the longest dotted form, so the text always fits.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

} // namespace morvane::listener
