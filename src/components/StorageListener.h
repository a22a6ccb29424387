#pragma once
// Inside components only: the storage listener of one retrieval. It takes exactly
// one association from the archive on its own thread, writes each image of the
// requested study into the job's spool folder as it arrived, and then closes its port.
#include "components/Image.h"

#include <QString>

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
        std::chrono::milliseconds associationWait{0}; // how long to wait for the archive
        QString spoolFolder;      // where each received image is written, as received
    };

    // Called on the listener thread; they must not block.
    struct Handlers {
        std::function<void()> associationAccepted;
        // Before the archive hears that the image was stored; the image is already in
        // its spool file and holds only its short values in memory.
        std::function<void(Image)> imageReceived;
        // An image could not be written to the spool (full disk, no permission): the
        // archive is told so, and the retrieval must fail.
        std::function<void(const QString& why)> spoolFailed;
        // After the port is closed: the association ended or nobody came in time.
        // Not called when the listener was stopped.
        std::function<void()> finished;
    };

    // Binds the port before it returns, so a port in use fails here.
    // Throws MorvaneError (ListenFailed).
    StorageListener(const Rules& rules, Handlers handlers);
    ~StorageListener();
    StorageListener(const StorageListener&) = delete;
    StorageListener& operator=(const StorageListener&) = delete;

    int port() const { return port_; }
    bool isRunning() const { return running_.load(); }

    // Ends the wait and joins the thread; the port is closed when it returns. An
    // association in progress is aborted at its next message, or ends at its
    // message timeout (DicomTimeouts.h) when the archive sends nothing more.
    void stop();

private:
    void run();

    int port_;
    Handlers handlers_;
    std::unique_ptr<StorageScp> scp_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

} // namespace morvane
