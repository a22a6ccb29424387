#include "net/DicomNetwork.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/dcmtls/tlslayer.h>

#include "net/DicomTimeouts.h"
#include "config/Settings.h"
#include "log/Logs.h"

#include <QStringList>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace morvane {

namespace {

constexpr int maxAeTitleLength = 16;

bool isOneOf(const OFCondition& condition, std::initializer_list<const OFConditionConst*> candidates) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const OFConditionConst* candidate) { return condition == OFCondition(*candidate); });
}

const char* const networkLoggerName = "dcmtk.dcmnet";

// What support needs when an archive refuses us: the network module's INFO level
// (association requests with their presentation contexts, releases, aborts) and,
// of its DEBUG level, only the rejections and aborts with their reasons. The rest of
// DEBUG is the wire protocol and dumps of the data sets, never written.
bool worthADebugLine(dcmtk::log4cplus::LogLevel level, const QString& message) {
    if (level >= dcmtk::log4cplus::INFO_LOG_LEVEL)
        return true;
    if (level < dcmtk::log4cplus::DEBUG_LOG_LEVEL)
        return false;
    static const QStringList reasons{QStringLiteral("Association Rejected"), QStringLiteral("Association Aborted"),
                                     QStringLiteral("Aborting Association"), QStringLiteral("Peer Aborted")};
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const QString& reason) { return message.startsWith(reason, Qt::CaseInsensitive); });
}

// DCMTK's network log in Debug.log, in the log's own line format: each line of a
// multi-line dump becomes an entry of its own.
class DebugLogAppender : public dcmtk::log4cplus::Appender {
public:
    ~DebugLogAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
        if (!Settings.Debug)
            return;
        const QString message = QString::fromLocal8Bit(event.getMessage().c_str());
        if (!worthADebugLine(event.getLogLevel(), message))
            return;
        const QStringList lines = message.split(QLatin1Char('\n'));
        try {
            for (const QString& line : lines)
                if (!line.trimmed().isEmpty())
                    WriteDebugLog(line.trimmed());
        } catch (const MorvaneError&) {
            // A debug line that cannot be written must not break a transfer; the next
            // debug line of the program's own reports the log folder.
        }
    }
};

void routeNetworkLogToDebugLog() {
    using namespace dcmtk::log4cplus;
    // Everything else of DCMTK stays on the console, and only its errors.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    SharedAppenderPtrList consoles = Logger::getRoot().getAllAppenders();
    for (SharedAppenderPtr& console : consoles)
        console->setThreshold(ERROR_LOG_LEVEL);
    Logger network = Logger::getInstance(networkLoggerName);
    network.setLogLevel(OFF_LOG_LEVEL);
    network.addAppender(SharedAppenderPtr(new DebugLogAppender));
}

QString tlsSettingText(const QString& key, const QString& path) {
    return QStringLiteral("%1 in [TLS] (\"%2\")").arg(key, path);
}

// A file named by a TLS setting, checked before OpenSSL sees it, so the report names
// the setting instead of a library's text.
QByteArray readableTlsFile(const QString& key, const QString& path, const QString& command) {
    const QFileInfo file(path);
    if (path.trimmed().isEmpty() || !file.exists() || !file.isFile() || !file.isReadable())
        throw MorvaneError(ErrorNumber::TlsFailed, QStringLiteral("%1: die Datei aus %2 fehlt oder ist nicht lesbar.")
                                                       .arg(command, tlsSettingText(key, path)));
    return QFile::encodeName(path);
}

// DCMTK 3.6.7 keeps DcmSCU's TLS switch protected (its DcmTLSSCU adds what it needs on
// top); the member pointer, named through a subclass, reaches it on any DcmSCU.
struct TlsSwitch : DcmSCU {
    static OFCondition use(DcmSCU& scu, DcmTransportLayer* layer) { return (scu.*(&TlsSwitch::useSecureConnection))(layer); }
};

// With TLS, a peer that refuses our certificate (or speaks no TLS) breaks off during
// the handshake: OpenSSL's error, or an abort before any DICOM answer.
bool failedInTlsHandshake(const OFCondition& condition) {
    const bool dulCode = condition.module() == OFM_dcmnet && (condition.code() == DULC_TLSERROR || condition.code() == DULC_TCPIOERROR);
    return condition.module() == OFM_dcmtls || dulCode ||
           isOneOf(condition, {&DUL_PEERABORTEDASSOCIATION, &DUL_NETWORKCLOSED});
}

} // namespace

bool followDebugSetting() {
    // With Debug off nothing is even formatted; with it on, DEBUG is needed for the
    // rejection reasons, and the appender drops everything else of that level.
    dcmtk::log4cplus::Logger::getInstance(networkLoggerName)
        .setLogLevel(Settings.Debug ? dcmtk::log4cplus::DEBUG_LOG_LEVEL : dcmtk::log4cplus::OFF_LOG_LEVEL);
    return Settings.Debug;
}

void configureTls(DcmTLSTransportLayer& layer, const DicomTls& tls, const QString& command) {
    const QByteArray certificate = readableTlsFile(QStringLiteral("Certificate"), tls.certificate, command);
    const QByteArray privateKey = readableTlsFile(QStringLiteral("PrivateKey"), tls.privateKey, command);
    const QByteArray trusted = readableTlsFile(QStringLiteral("TrustedCertificates"), tls.trustedCertificates, command);
    const auto fail = [&](const QString& key, const QString& path, const QString& why) {
        return MorvaneError(ErrorNumber::TlsFailed, QStringLiteral("%1: %2: %3").arg(command, tlsSettingText(key, path), why));
    };
    if (!layer)
        throw MorvaneError(ErrorNumber::TlsFailed, QStringLiteral("%1: TLS kann nicht eingerichtet werden.").arg(command));
    if (layer.setTLSProfile(TSP_Profile_BCP195).bad() || layer.activateCipherSuites().bad())
        throw MorvaneError(ErrorNumber::TlsFailed, QStringLiteral("%1: die TLS-Verschlüsselungsverfahren lassen sich nicht einrichten.").arg(command));
    if (layer.setPrivateKeyFile(privateKey.constData(), DCF_Filetype_PEM).bad())
        throw fail(QStringLiteral("PrivateKey"), tls.privateKey, QStringLiteral("kein privater Schlüssel im PEM-Format"));
    if (layer.setCertificateFile(certificate.constData(), DCF_Filetype_PEM).bad())
        throw fail(QStringLiteral("Certificate"), tls.certificate, QStringLiteral("kein Zertifikat im PEM-Format"));
    if (!layer.checkPrivateKeyMatchesCertificate())
        throw fail(QStringLiteral("PrivateKey"), tls.privateKey,
                   QStringLiteral("der Schlüssel gehört nicht zum Zertifikat aus Certificate (\"%1\")").arg(tls.certificate));
    if (layer.addTrustedCertificateFile(trusted.constData(), DCF_Filetype_PEM).bad())
        throw fail(QStringLiteral("TrustedCertificates"), tls.trustedCertificates, QStringLiteral("keine Zertifikate im PEM-Format"));
    // A peer must show a certificate we trust; without RequirePeerCertificate one that
    // shows none is let through, but one that shows an untrusted one never is.
    layer.setCertificateVerification(tls.requirePeerCertificate ? DCV_requireCertificate : DCV_checkCertificate);
}

void checkAeTitle(const QString& title, const QString& role, const QString& command) {
    const bool usable = !title.trimmed().isEmpty() && title.size() <= maxAeTitleLength &&
                        std::all_of(title.begin(), title.end(), [](QChar c) {
                            return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('\\');
                        });
    if (!usable)
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("%1: der %2 \"%3\" ist kein gültiger AE-Titel (1 bis 16 Zeichen, ASCII, ohne \\).")
                               .arg(command, role, title));
}

void prepareDicomNetwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        // DCMTK reads this when it opens a socket; without it, small PDUs on loopback
        // wait for delayed acknowledgements and a transfer takes a hundred times longer.
        setenv("TCP_NODELAY", "1", 0);
        // A peer that closes its socket mid-write must give an error, not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        routeNetworkLogToDebugLog();
    });
}

void configureScu(DcmSCU& scu, const DicomPeer& peer, const QString& command) {
    prepareDicomNetwork();
    if (peer.host.trimmed().isEmpty())
        throw MorvaneError(ErrorNumber::InvalidArgument, QStringLiteral("%1: kein Rechnername für die Gegenstelle %2 angegeben.")
                                                             .arg(command, peer.calledAE));
    // DCMTK takes the name as a C string: a NUL or other control character would cut
    // it silently and connect to whatever name is left.
    if (std::any_of(peer.host.begin(), peer.host.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("%1: der Rechnername der Gegenstelle %2 enthält Steuerzeichen.").arg(command, peer.calledAE));
    if (peer.port < 1 || peer.port > 65535)
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("%1: der Port %2 der Gegenstelle %3 liegt nicht zwischen 1 und 65535.")
                               .arg(command)
                               .arg(peer.port)
                               .arg(peer.calledAE));
    checkAeTitle(peer.calledAE, QStringLiteral("gerufene AE-Titel"), command);
    checkAeTitle(peer.callingAE, QStringLiteral("eigene AE-Titel"), command);

    scu.setPeerHostName(peer.host.trimmed().toStdString().c_str());
    scu.setPeerPort(static_cast<Uint16>(peer.port));
    scu.setPeerAETitle(peer.calledAE.toStdString().c_str());
    scu.setAETitle(peer.callingAE.toStdString().c_str());
    scu.setConnectionTimeout(DicomTimeouts::AssociationSeconds);
    scu.setACSETimeout(DicomTimeouts::AssociationSeconds);
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(DicomTimeouts::MessageSeconds);
    // The presentation contexts of every association go to Debug.log with Debug on.
    scu.setVerbosePCMode(followDebugSetting() ? OFTrue : OFFalse);
}

ScuAssociation::ScuAssociation(DcmSCU& scu, const DicomPeer& peer, const QString& command)
    : scu_(scu), peer_(peer), command_(command) {
    OFCondition status = scu_.initNetwork();
    // DCMTK puts the TLS layer on the network made by initNetwork.
    if (status.good() && peer_.tls.enabled) {
        tls_ = std::make_unique<DcmTLSTransportLayer>(NET_REQUESTOR, nullptr, OFTrue);
        configureTls(*tls_, peer_.tls, describeExchange(command_, peer_));
        status = TlsSwitch::use(scu_, tls_.get());
    }
    if (status.good())
        status = scu_.negotiateAssociation();
    if (status.bad() && peer_.tls.enabled && failedInTlsHandshake(status))
        throw MorvaneError(ErrorNumber::TlsFailed,
                           QStringLiteral("%1: keine TLS-Verbindung mit der Gegenstelle (%2). Ist ihr Zertifikat gültig und von "
                                          "TrustedCertificates in [TLS] beglaubigt, nimmt sie das Zertifikat aus Certificate in "
                                          "[TLS] an, und spricht sie DICOM über TLS?")
                               .arg(describeExchange(command_, peer_), QString::fromLocal8Bit(status.text())));
    if (status.bad())
        throw networkError(command_, peer_, status);
}

ScuAssociation::~ScuAssociation() {
    if (scu_.isConnected())
        scu_.abortAssociation();
}

T_ASC_PresentationContextID ScuAssociation::contextFor(const char* abstractSyntax, const char* transferSyntax) const {
    const T_ASC_PresentationContextID id = scu_.findPresentationContextID(abstractSyntax, transferSyntax);
    if (id == 0)
        throw MorvaneError(ErrorNumber::NoPresentationContext,
                           QStringLiteral("%1: die Gegenstelle hat den Dienst %2 nicht angenommen.")
                               .arg(describeExchange(command_, peer_),
                                    QString::fromLatin1(dcmFindNameOfUID(abstractSyntax, abstractSyntax))));
    return id;
}

void ScuAssociation::release() {
    // Every answer is in; a peer that mishandles the release changes nothing.
    if (scu_.isConnected())
        scu_.releaseAssociation();
}

void ScuAssociation::dropIfGone(const OFCondition& failure) {
    if (scu_.isConnected() && isOneOf(failure, {&DUL_PEERABORTEDASSOCIATION, &DUL_PEERREQUESTEDRELEASE, &DUL_NETWORKCLOSED}))
        scu_.closeAssociation(DCMSCU_PEER_ABORTED_ASSOCIATION);
}

QString describeExchange(const QString& command, const DicomPeer& peer) {
    return QStringLiteral("%1 an %2 (%3:%4)").arg(command, peer.calledAE, peer.host).arg(peer.port);
}

MorvaneError networkError(const QString& command, const DicomPeer& peer, const OFCondition& condition,
                          ErrorNumber fallback) {
    const QString exchange = describeExchange(command, peer);
    const QString detail = QString::fromLocal8Bit(condition.text());
    if (isOneOf(condition, {&DUL_ASSOCIATIONREJECTED}))
        return MorvaneError(ErrorNumber::AssociationRejected,
                            QStringLiteral("%1: die Gegenstelle hat die Verbindung abgelehnt (%2).").arg(exchange, detail));
    if (isOneOf(condition, {&DUL_READTIMEOUT, &DIMSE_NODATAAVAILABLE}))
        return MorvaneError(ErrorNumber::NetworkTimeout,
                            QStringLiteral("%1: keine Antwort innerhalb der Wartezeit (%2).").arg(exchange, detail));
    if (isOneOf(condition, {&NET_EC_NoAcceptablePresentationContexts, &DIMSE_NOVALIDPRESENTATIONCONTEXTID}))
        return MorvaneError(ErrorNumber::NoPresentationContext,
                            QStringLiteral("%1: die Gegenstelle unterstützt den Dienst nicht (%2).").arg(exchange, detail));
    return MorvaneError(fallback, QStringLiteral("%1 fehlgeschlagen: %2").arg(exchange, detail));
}

OFList<OFString> uncompressedTransferSyntaxes() {
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    return syntaxes;
}

void checkFinalResponse(const QString& command, const DicomPeer& peer, bool anyResponse, Uint16 status) {
    if (!anyResponse)
        throw MorvaneError(ErrorNumber::DimseFailure,
                           QStringLiteral("%1: keine Antwort erhalten.").arg(describeExchange(command, peer)));
    if (status != STATUS_Success && !DICOM_WARNING_STATUS(status))
        throw statusError(command, peer, status);
}

QString statusText(const QString& command, Uint16 status) {
    const char* text = command == QLatin1String("C-FIND")   ? DU_cfindStatusString(status)
                       : command == QLatin1String("C-MOVE") ? DU_cmoveStatusString(status)
                                                            : DU_cstoreStatusString(status);
    return QStringLiteral("Status 0x%1, %2").arg(status, 4, 16, QLatin1Char('0')).arg(QString::fromLatin1(text));
}

MorvaneError statusError(const QString& command, const DicomPeer& peer, Uint16 status) {
    return MorvaneError(ErrorNumber::DimseFailure,
                        QStringLiteral("%1 fehlgeschlagen: %2").arg(describeExchange(command, peer), statusText(command, status)));
}

} // namespace morvane
