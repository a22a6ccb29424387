#pragma once
// The listener's port and whom it lets in. The archive's hosts are resolved once,
// before anything listens: an unknown host fails at once, and each connection is
// judged by its address alone, without a name lookup per peer.
#include <QString>
#include <QStringList>

#include <set>

struct sockaddr_in;

namespace morvane::listener {

// The IPv4 addresses of the archive's hosts (names or addresses). Throws MorvaneError
// (ListenFailed) for a host that is not known, or when none is given.
std::set<QString> resolveArchiveAddresses(int port, const QStringList& hosts);

// The port bound on every IPv4 interface and listening. Throws MorvaneError
// (ListenFailed), most likely because the port is taken.
int openListenSocket(int port);

// A peer's address as the archive's addresses are written: dotted IPv4.
QString peerAddress(const sockaddr_in& peer);

} // namespace morvane::listener
