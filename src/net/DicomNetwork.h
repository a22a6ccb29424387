#pragma once
// Inside net only: what every association of the program shares. DCMTK is
// set up once (its network log into Debug.log, TCP_NODELAY, SIGPIPE ignored), the fixed timeouts are
// applied, and DCMTK's conditions and DIMSE statuses become MorvaneError here.
#include "net/DicomPeer.h"
#include "log/MorvaneError.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/scu.h>

#include <QString>

#include <memory>

class DcmTLSTransportLayer;

namespace morvane {

// Loads this workstation's key and certificate and the trusted certificates into the
// layer. Throws MorvaneError (TlsFailed) naming the setting whose file is missing,
// unreadable or does not fit.
void configureTls(DcmTLSTransportLayer& layer, const DicomTls& tls, const QString& command);

// Once per run, before the first association (requesting or accepting). With Debug
// on, DCMTK's network log is written to Debug.log from then on (followDebugSetting).
void prepareDicomNetwork();

// Applies the Debug setting as it is now to DCMTK's network log; returns it, for the
// associations' own detail (their presentation contexts in the log).
bool followDebugSetting();

// Checks the peer's settings and applies them and the fixed timeouts to the SCU.
// Throws MorvaneError (InvalidArgument) for a port or AE title that cannot be used.
void configureScu(DcmSCU& scu, const DicomPeer& peer, const QString& command);

// Throws MorvaneError (InvalidArgument) naming the role unless the title is 1 to 16
// printable ASCII characters without a backslash.
void checkAeTitle(const QString& title, const QString& role, const QString& command);

// An association opened with the presentation contexts already added to the SCU.
// Left without release() (an exception), it is aborted, so the peer does not wait.
class ScuAssociation {
public:
    // Throws MorvaneError naming the command and the peer when it cannot be opened.
    ScuAssociation(DcmSCU& scu, const DicomPeer& peer, const QString& command);
    ~ScuAssociation();
    ScuAssociation(const ScuAssociation&) = delete;
    ScuAssociation& operator=(const ScuAssociation&) = delete;

    // The accepted presentation context for the abstract syntax (and transfer
    // syntax, when given); throws MorvaneError (NoPresentationContext) when none.
    T_ASC_PresentationContextID contextFor(const char* abstractSyntax, const char* transferSyntax = "") const;
    // Ends the association in order once every answer is in.
    void release();
    // Forgets an association that the failed condition shows is gone already, so
    // that nothing more is sent on it.
    void dropIfGone(const OFCondition& failure);

private:
    DcmSCU& scu_;
    DicomPeer peer_;
    QString command_;
    std::unique_ptr<DcmTLSTransportLayer> tls_; // outlives the association that uses it
};

// "C-FIND an ORTHANC (127.0.0.1:4242)": the command and whom it went to.
QString describeExchange(const QString& command, const DicomPeer& peer);

// A failed network condition as the operator's error, the number chosen by its kind
// (rejected, timeout, no presentation context, ...), otherwise `fallback`.
MorvaneError networkError(const QString& command, const DicomPeer& peer, const OFCondition& condition,
                          ErrorNumber fallback = ErrorNumber::AssociationFailed);

// A DIMSE failure status as the operator's error (DimseFailure), with DCMTK's text.
MorvaneError statusError(const QString& command, const DicomPeer& peer, Uint16 status);

// Explicit and implicit VR little endian: what a query or retrieve context proposes.
OFList<OFString> uncompressedTransferSyntaxes();

// Throws MorvaneError unless the exchange got a final response of success or warning.
void checkFinalResponse(const QString& command, const DicomPeer& peer, bool anyResponse, Uint16 status);

// DCMTK's text for a status of the given command ("C-FIND", "C-MOVE", "C-STORE").
QString statusText(const QString& command, Uint16 status);

} // namespace morvane
