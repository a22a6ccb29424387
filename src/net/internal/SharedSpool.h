#pragma once
// What the archive's associations share of the spool: the running number that names
// each image's file, whether the spool has failed (then nothing more is written), and
// the hand-on thread, which hands the stored images on in the order they were stored,
// so that the archive's next image does not wait for the list and the viewer.
#include "net/StorageListener.h"
#include "dicom/Image.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace morvane::listener {

class SharedSpool {
public:
    SharedSpool(const QString& folder, StorageListener::Handlers& handlers);
    ~SharedSpool();
    SharedSpool(const SharedSpool&) = delete;
    SharedSpool& operator=(const SharedSpool&) = delete;

    // The file for the next image, numbered in the order the images arrived.
    QString nextImagePath();

    bool hasFailed() const { return failed_.load(); }
    // The retrieval must fail: says why through `spoolFailed`.
    void fail(const QString& why);

    // Queues a stored image (read back from its file) to be handed on; starts the
    // hand-on thread with the first. Called before the archive hears the image was
    // kept, so that the end of its C-MOVE cannot overtake the image. Throws when the
    // thread cannot be started; then nothing is queued.
    void handOnLater(Image image);

    // Until as many have been handed on as had been queued when asked (images the
    // archive still sends meanwhile do not keep the caller waiting); false after `bound`.
    bool waitForHandOns(std::chrono::milliseconds bound);

    // Hands on what is queued and joins the hand-on thread, for good: the accepting
    // thread calls it once it has joined every association, so no image comes after.
    void finishHandOns();

private:
    void handOnQueued();
    void handOn(Image image);

    const QString folder_;
    StorageListener::Handlers& handlers_;
    std::atomic<int> received_{0};
    std::atomic<bool> failed_{false};

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Image> queued_;
    long long begun_ = 0;
    long long ended_ = 0;
    bool finishing_ = false;
    std::thread worker_;
};

} // namespace morvane::listener
