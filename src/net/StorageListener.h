#pragma once
// Inside net only: the storage listener of one retrieval. It admits the
// archive's associations only (by the peer's address), several at once, each on its
// own thread; anyone else is refused before DICOM is spoken. It writes each image of
// the requested study into the job's spool folder as it arrived, and closes its port
// once the C-MOVE has ended and the archive's last association has closed.
#include "net/DicomTls.h"
#include "dicom/Image.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace morvane {

class StorageScp;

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
    };

    // Called on listener threads (several at once); they must not block.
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

    struct Impl;

private:
    int port_;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvane
