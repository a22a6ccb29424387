/*
 * Each function reads Settings afresh on every call and builds from it the connection data for the
 * archive, the worklist and TLS. archivePeer and worklistPeer both take their TLS block from
 * tlsFromSettings, so both connections use the same certificates. archiveQueryFromSettings copies
 * archivePeer field by field into a RemoteQuery, so it throws for a bad RemotePort just as
 * archivePeer does.
 */
#include "retrieval/ArchiveQuery.h"
#include "config/Ports.h"
#include "config/Settings.h"
#include "log/AppDir.h"

#include <QDir>

namespace morvane {

QStringList archiveHosts() {
    QStringList hosts{Settings.RemoteNode};
    // Entries are trimmed and blank ones are skipped, with no removal of duplicates. For example,
    // "a, ,b" gives RemoteNode, "a", "b".
    for (const QString& host : Settings.ArchiveStoreNodes.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!host.trimmed().isEmpty())
            hosts << host.trimmed();
    return hosts;
}

DicomPeer archivePeer() {
    return {Settings.RemoteNode, portFromSetting(Settings.RemotePort, QStringLiteral("RemotePort")), Settings.RemoteAET,
            Settings.LocalAET, tlsFromSettings()};
}

std::optional<DicomPeer> worklistPeer() {
    const auto& worklist = Settings.Worklist;
    // The worklist is left out only when all three keys are blank; with any one of them filled, a
    // peer is built from the values as they stand.
    if (worklist.WorklistAET.trimmed().isEmpty() && worklist.WorklistNode.trimmed().isEmpty() &&
        worklist.WorklistPort.trimmed().isEmpty())
        return std::nullopt;
    return DicomPeer{worklist.WorklistNode, portFromSetting(worklist.WorklistPort, QStringLiteral("WorklistPort")),
                     worklist.WorklistAET, Settings.LocalAET, tlsFromSettings()};
}

RemoteQuery archiveQueryFromSettings() {
    const DicomPeer archive = archivePeer();
    RemoteQuery query;
    query.Port = archive.port;
    query.Node = archive.host;
    query.CalledAE = archive.calledAE;
    query.CallingAE = archive.callingAE;
    query.QueryRoot = QStringLiteral("STUDY");
    query.Tls = archive.tls;
    return query;
}

DicomTls tlsFromSettings() {
    // A blank name stays empty rather than becoming the program folder. An absolute name passes
    // through absoluteFilePath unchanged.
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
