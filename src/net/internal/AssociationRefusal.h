#pragma once
// Refusing a peer without DCMTK: a stranger is answered with a hand-built
// A-ASSOCIATE-RJ, so that nothing it sends reaches DCMTK's parser, and the archive
// beyond its associations at a time hears "local limit exceeded" the same way.
#include <QString>

#include <atomic>

namespace morvane::listener {

// A-ASSOCIATE-RJ: result, source and reason as the standard numbers them.
struct Rejection {
    unsigned char result;
    unsigned char source;
    unsigned char reason;
};
// Not the archive: rejected-permanent, by the service user, no reason given.
constexpr Rejection notTheArchive{1, 1, 1};
// The archive once too often at a time: rejected-transient, local limit exceeded (as
// DCMTK's own association pool answers).
constexpr Rejection tooManyAtOnce{2, 3, 2};

// Reads what the peer opens with, rejects an association request, lets the peer read
// the rejection, and says who it was (for the log). Gives up at `stop`. The caller
// closes the socket.
QString refuseAssociation(int socket, const Rejection& rejection, const std::atomic<bool>& stop);

} // namespace morvane::listener
