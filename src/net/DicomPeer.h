#pragma once
// The remote end of an association as the operator configured it: where it is, the
// AE title we call and the AE title we call as. Free of DCMTK, so the actions can
// hand a peer around as one value.
#include "net/DicomTls.h"

#include <QString>

namespace morvane {

struct DicomPeer {
    QString host;
    int port = 0;
    QString calledAE;
    QString callingAE;
    DicomTls tls{}; // off unless set
};

} // namespace morvane
