#pragma once
// DICOM over TLS for every connection with the archive, off unless enabled. Files are
// PEM; with TLS on there is never a plain-text fallback.
#include <QString>

namespace morvane {

struct DicomTls {
    bool enabled = false;
    QString certificate;         // this workstation's certificate
    QString privateKey;          // its private key
    QString trustedCertificates; // the archive's certificate or its CA
    bool requirePeerCertificate = true;
};

} // namespace morvane
