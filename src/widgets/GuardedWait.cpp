#include "widgets/GuardedWait.h"
#include "widgets/WaitCursor.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

namespace morvane {

namespace {

// The progress window shows only for waits the operator notices.
constexpr int progressDelayMs = 500;
// How often the progress window takes up the latest figures.
constexpr int progressRefreshMs = 100;

// Swallows the operator's input to every window of the application while work runs;
// paint, timer and queued events pass.
class InputBlocker : public QObject {
public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::InputMethod:
            return true;
        case QEvent::Close:
            // The close box of a window; the program's own close() still works.
            return event->spontaneous();
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};


// A small window without a cancel button: the network and database calls end by
// themselves within their timeouts. It appears only after progressDelayMs.
class ProgressDisplay : public QObject {
public:
    explicit ProgressDisplay(const QString& what) : what_(what) {
        dialog_ = new QProgressDialog(what, QString(), 0, 0, QApplication::activeWindow());
        dialog_->setWindowTitle(QStringLiteral("Morvane"));
        dialog_->setCancelButton(nullptr);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(progressDelayMs);
        dialog_->setValue(0);
    }

    ~ProgressDisplay() override { delete dialog_.data(); } // unless its parent window took it along
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // On the GUI thread.
    void show(int done, int total) {
        if (!dialog_)
            return;
        if (total > 0) {
            dialog_->setRange(0, total);
            dialog_->setValue(std::min(done, total));
            dialog_->setLabelText(QStringLiteral("%1 (%2 von %3)").arg(what_).arg(done).arg(total));
        } else {
            dialog_->setLabelText(QStringLiteral("%1 (%2)").arg(what_).arg(done));
        }
    }

private:
    QString what_;
    QPointer<QProgressDialog> dialog_;
};

// Done and total as reported last, written by any thread, read by the GUI thread.
class LatestProgress {
public:
    void store(int done, int total) {
        figures_.store((static_cast<quint64>(static_cast<quint32>(done)) << 32) | static_cast<quint32>(total));
    }
    void showChangedOn(ProgressDisplay& display) {
        const quint64 figures = figures_.load();
        if (figures == shown_)
            return;
        shown_ = figures;
        display.show(static_cast<int>(static_cast<quint32>(figures >> 32)), static_cast<int>(static_cast<quint32>(figures)));
    }

private:
    static constexpr quint64 nothing = ~quint64{0};
    std::atomic<quint64> figures_{nothing};
    quint64 shown_ = nothing;
};

bool onGuiThread() {
    return QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

void guardedWait(const QString& what, const std::function<void(const Progress&)>& work) {
    // Off the GUI thread (or without an application) there is nothing to keep alive.
    if (!onGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        work([](int, int) {});
        return;
    }

    InputBlocker blocker;
    WaitCursor cursor;
    ProgressDisplay display(what);
    QEventLoop loop;
    std::exception_ptr failure;

    // The worker only records the latest figures; the GUI thread shows them a few times
    // a second. One queued repaint per received or sent image costs the GUI thread more
    // than the transfer of the image, and the two share the machine's cores.
    LatestProgress latest;
    const Progress report = [&latest](int done, int total) { latest.store(done, total); };
    QTimer refresh;
    refresh.setInterval(progressRefreshMs);
    QObject::connect(&refresh, &QTimer::timeout, &display, [&latest, &display] { latest.showChangedOn(display); });
    refresh.start();
    std::thread worker([&] {
        try {
            work(report);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Paint and queued events (received images, progress) are delivered here; the
    // application may also end the loop early when it quits, then we wait for the work.
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace morvane
