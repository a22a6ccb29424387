#pragma once
// Handing an accepted socket to DCMTK.
//
// The listener accepts its connections itself, so that a peer is judged by its address
// before DCMTK reads a byte from it. DCMTK takes an accepted socket through one
// process-wide variable (meant for inetd); a mutex keeps two hand-overs apart, and is
// let go as soon as DCMTK has the socket, so a slow peer delays nobody else.
#include "net/DicomTls.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

namespace morvane::listener {

// DCMTK's accepting network on our listening socket (it opens no port of its own),
// with a transport layer, plain or TLS, that ends each hand-over. Throws MorvaneError
// (ListenFailed, or TlsFailed for the TLS files).
T_ASC_Network* acceptingNetwork(int port, int listenSocket, const DicomTls& tls);

// Reads the association request on the socket (after the TLS handshake, with TLS);
// nullptr when none came, with `failure` saying why. The socket is DCMTK's from then
// on, or closed.
T_ASC_Association* receiveAssociation(T_ASC_Network* network, int socket, bool secure, OFCondition& failure);

} // namespace morvane::listener
