#pragma once
// Inside net only: the storage listener of one retrieval. It admits the
// archive's associations only (by the peer's address), several at once, each on its
// own thread; anyone else is refused before DICOM is spoken. It writes each image of
// the requested study into the job's spool folder as it arrived, and closes its port
// once the C-MOVE has ended and the archive's last association has closed.
//
// Its threads, and who calls what:
//
//   owner's thread       constructor, moveEnded(), settle(), stop(), destructor.
//                        The constructor starts the accepting thread; stop() (and the
//                        destructor) joins it.
//   accepting thread     accepts each connection and judges its address; starts one
//                        thread per connection and joins it once it has ended; when the
//                        work is over, closes the port, breaks off and joins the
//                        connections still open, joins the hand-on thread, then calls
//                        `finished`. Calls `peerRefused` for a stranger cut off without
//                        a word (too many at once).
//   association thread   one per connection of the archive, DCMTK's SCP on it: writes
//                        each image to its spool file as it arrives and reads it back
//                        before answering; calls `associationAccepted`, `spoolFailed`
//                        when an image cannot be written, and `peerRefused` for a wrong
//                        called AE title or a failed TLS handshake.
//   refusal thread       one per stranger (or the archive beyond its limit): answers
//                        with a hand-built A-ASSOCIATE-RJ, then calls `peerRefused`.
//   hand-on thread       started by the first stored image, on an association thread;
//                        calls `imageReceived` for each image in the order stored, or
//                        `spoolFailed` when that fails.
//
// Why not DCMTK's association pool (DcmSCPPool): the pool lets DCMTK accept and read
// the association request before we see the peer, and answers with DCMTK's own
// refusals. Here the peer's address is checked before any DICOM is exchanged, and a
// refused stranger is answered with a hand-built A-ASSOCIATE-RJ, so nothing it sends
// reaches DCMTK's parser. The pool's shape is kept: a limit of associations at once
// (maxArchiveAssociations), one beyond it refused as "local limit exceeded", and each
// worker telling the accepting thread when it has ended, so that it is joined.
//
// The parts, in net/internal/: AcceptingLoop (the accepting thread and its
// connections), SocketHandover (an accepted socket into DCMTK), AssociationRefusal
// (the hand-built A-ASSOCIATE-RJ), ListenPort (the port and the archive's addresses),
// StorageScp (one association of the archive), SpoolFileWriter (an image into its
// spool file as it arrives), SharedSpool (file names, failure and the hand-on thread).
#include "net/DicomTls.h"
#include "net/StorageCommitment.h"
#include "dicom/Image.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace morvane {

namespace listener {
class AcceptingLoop;
}

// The name of the spool file of the `number`th image received, counting from 1:
// "00001.dcm" for the first. The zeros make the files sort in the order they
// arrived, as whoever reads a spool folder expects.
QString spoolImageName(int number);

class StorageListener {
public:
    struct Rules {
        int port = 0;
        QString calledAET;        // the only called AE title accepted
        QString studyInstanceUID; // the only study whose instances are stored
        QStringList archiveHosts; // names or addresses the archive sends from; nobody else gets in
        std::chrono::milliseconds associationWait{0}; // how long to wait for the archive
        DicomTls tls;             // when on, only peers with a trusted certificate get in
        QString spoolFolder;      // where each received image is written, as received
        // What the archive comes for: to send the images of the study (into the spool),
        // or to report on a storage commitment we asked for (nothing is written then).
        enum class Service { Storage, CommitmentReports } service = Service::Storage;
    };

    // Called on listener threads (several at once, see above); they must not block.
    struct Handlers {
        std::function<void()> associationAccepted;
        // Right after the archive heard that the image was stored; the image is in its
        // spool file and holds only its short values in memory.
        std::function<void(Image)> imageReceived;
        // An image could not be written to the spool (full disk, no permission; the
        // archive is told so) or not be read back from it: the retrieval must fail.
        std::function<void(const QString& why)> spoolFailed;
        // A peer that was not let in: its address and, where it said them, its AE titles.
        std::function<void(QString)> peerRefused;
        // The archive's storage commitment report, after it was answered (CommitmentReports).
        std::function<void(CommitmentReport)> commitmentReported;
        // After the port is closed: the C-MOVE ended and the archive's last association
        // closed, or nobody came in time. Not called when the listener was stopped.
        std::function<void()> finished;
    };

    // Most associations of the archive served at once; a further one is refused as
    // "local limit exceeded" and the archive retries it.
    static constexpr int maxArchiveAssociations = 4;

    // Binds the port and resolves the archive's hosts before it returns, so a port in
    // use or an unknown host fails here. Throws MorvaneError (ListenFailed).
    StorageListener(const Rules& rules, Handlers handlers);
    ~StorageListener();
    StorageListener(const StorageListener&) = delete;
    StorageListener& operator=(const StorageListener&) = delete;

    int port() const { return port_; }
    // False once the port is closed and `finished` (when due) has been called.
    bool isRunning() const;

    // The archive's final C-MOVE response has arrived: nothing more is on its way
    // once the associations still open have closed.
    void moveEnded();

    // Waits, at most `bound`, until every image the archive was told is kept has been
    // handed on or has failed; false when some are still being read back. The archive
    // hears of an image before it is read back, so its C-MOVE can end a moment earlier.
    bool settle(std::chrono::milliseconds bound);

    // Ends the wait, breaks off every open connection and joins the threads; the port
    // is closed when it returns.
    void stop();

private:
    int port_;
    std::unique_ptr<listener::AcceptingLoop> loop_;
};

} // namespace morvane
