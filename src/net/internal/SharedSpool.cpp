#include "net/internal/SharedSpool.h"
#include "log/MorvaneError.h"

#include <QDir>

namespace morvane::listener {

SharedSpool::SharedSpool(const QString& folder, StorageListener::Handlers& handlers) : folder_(folder), handlers_(handlers) {}

// The accepting thread has finished the hand-ons already; this is only so that a
// joinable thread is never destroyed, which would end the program.
SharedSpool::~SharedSpool() { finishHandOns(); }

QString SharedSpool::nextImagePath() {
    const int number = received_.fetch_add(1) + 1;
    return QStringLiteral("%1/%2").arg(folder_, spoolImageName(number));
}

void SharedSpool::fail(const QString& why) {
    failed_ = true;
    if (handlers_.spoolFailed)
        handlers_.spoolFailed(why);
}

void SharedSpool::handOnLater(Image image) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (!worker_.joinable())
        worker_ = std::thread([this] { handOnQueued(); });
    queued_.push_back(std::move(image));
    ++begun_;
    changed_.notify_all();
}

bool SharedSpool::waitForHandOns(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(lock_);
    const long long begun = begun_;
    return changed_.wait_for(lock, bound, [this, begun] { return ended_ >= begun; });
}

void SharedSpool::finishHandOns() {
    {
        const std::lock_guard<std::mutex> lock(lock_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// The hand-on thread: until finishing and nothing is left.
void SharedSpool::handOnQueued() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return finishing_ || !queued_.empty(); });
        if (queued_.empty())
            return;
        Image image = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        handOn(std::move(image));
        lock.lock();
        ++ended_;
        changed_.notify_all();
    }
}

// The archive already counts the image as delivered, so a failure here fails the
// retrieval, as a spool that cannot be written does.
void SharedSpool::handOn(Image image) {
    const QString path = image.sourceFile();
    try {
        if (handlers_.imageReceived)
            handlers_.imageReceived(std::move(image));
    } catch (const MorvaneError& error) {
        fail(error.description());
    } catch (const std::exception& error) {
        fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(error.what())));
    }
}

} // namespace morvane::listener
