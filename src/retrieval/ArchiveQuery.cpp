#include "retrieval/ArchiveQuery.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "log/AppDir.h"

#include <QDir>

namespace morvane {

RemoteQuery archiveQueryFromSettings() {
    RemoteQuery query;
    query.Port = portFromSetting(Settings.RemotePort, QStringLiteral("RemotePort"));
    query.Node = Settings.RemoteNode;
    query.CalledAE = Settings.RemoteAET;
    query.CallingAE = Settings.LocalAET;
    query.QueryRoot = QStringLiteral("STUDY");
    query.Tls = tlsFromSettings();
    return query;
}

DicomTls tlsFromSettings() {
    const auto path = [](const QString& name) { return name.trimmed().isEmpty() ? QString() : QDir(appDir()).absoluteFilePath(name.trimmed()); };
    DicomTls tls;
    tls.enabled = Settings.TLS.Enabled;
    tls.certificate = path(Settings.TLS.Certificate);
    tls.privateKey = path(Settings.TLS.PrivateKey);
    tls.trustedCertificates = path(Settings.TLS.TrustedCertificates);
    tls.requirePeerCertificate = Settings.TLS.RequirePeerCertificate;
    return tls;
}

} // namespace morvane
