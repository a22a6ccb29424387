// The guarded wait keeps the GUI thread alive (timers, queued events, progress)
// while it swallows the operator's input, and hands the work's failure back.
#include "widgets/GuardedWait.h"
#include "fixtures/ProgressProbe.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// Upper bound for anything the worker waits for from the GUI thread.
constexpr auto patience = std::chrono::seconds(60);

// On the worker thread: waits until the GUI thread made the condition true.
bool waitFor(const std::function<bool()>& condition) {
    // Polls every 5 ms and returns false after patience runs out, so a stuck GUI thread fails the
    // test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(GuardedWait, TimersKeepFiringWhileInputToWindowsIsSwallowed) {
    QPushButton button(QStringLiteral("Studie senden"));
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    std::atomic<int> ticks{0};
    bool cursorWasWaiting = false;
    QTimer timer;
    // On the third tick, the timer checks that the wait cursor is up and then clicks the button
    // and presses space on it. Neither may reach the button while the wait lasts.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 3) {
            cursorWasWaiting = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            QTest::mouseClick(&button, Qt::LeftButton);
            button.setFocus();
            QTest::keyClick(&button, Qt::Key_Space);
        }
    });
    timer.start(10);

    bool sawTicks = false;
    // The work only returns once the GUI thread's timer has ticked 10 times, so sawTicks shows
    // that the GUI thread kept running its timers.
    guardedWait(QStringLiteral("Warten"), [&](const Progress&) { sawTicks = waitFor([&] { return ticks >= 10; }); });
    timer.stop();

    EXPECT_TRUE(sawTicks) << "the GUI thread's timer stopped while the work ran";
    EXPECT_TRUE(cursorWasWaiting);
    EXPECT_EQ(clicks, 0) << "a click reached the button during the wait";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Once the wait is over, the same click must reach the button.
    EXPECT_EQ(clicks, 1) << "input after the wait must work again";
}

TEST(GuardedWait, WorkersFailureComesBackUnchangedAndTheCursorIsRestored) {
    try {
        guardedWait(QStringLiteral("Senden"), [](const Progress&) {
            throw MorvaneError(ErrorNumber::StoreIncomplete, QStringLiteral("1 von 3 Bildern gespeichert"));
        });
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const MorvaneError& error) {
        // Both the number and the text of the MorvaneError must come back as thrown.
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete));
        EXPECT_EQ(error.description(), QStringLiteral("1 von 3 Bildern gespeichert"));
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Other exception types are passed on too, and the cursor is restored after each failure.
    EXPECT_THROW(guardedWait(QStringLiteral("x"), [](const Progress&) { throw std::runtime_error("other"); }),
                 std::runtime_error);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(GuardedWait, NestedWaitFinishesInsideAnOuterOne) {
    std::atomic<bool> innerDone{false};
    // The timer fires on the GUI thread about 20 ms into the outer wait and starts a second wait
    // there. The outer work finishes only once the inner wait's work has run.
    QTimer::singleShot(20, [&] {
        guardedWait(QStringLiteral("innen"), [&](const Progress&) { innerDone = true; });
    });
    bool outerSawInner = false;
    guardedWait(QStringLiteral("außen"), [&](const Progress&) { outerSawInner = waitFor([&] { return innerDone.load(); }); });
    EXPECT_TRUE(outerSawInner);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(GuardedWait, ProgressOfALongWaitIsShownAndGoneAfterwards) {
    bool sawProgress = false;
    {
        // The probe matches a progress dialog by its label and value. Its scope closes before the
        // check that no progress dialog remains visible.
        const ProgressProbe probe([](const QProgressDialog& dialog) {
            return dialog.labelText().contains(QStringLiteral("Bilder senden (2 von 3)")) && dialog.value() == 2;
        });
        guardedWait(QStringLiteral("Bilder senden"), [&](const Progress& progress) {
            progress(2, 3);
            sawProgress = probe.seenWithin();
        });
    }
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(visibleProgress(), nullptr);
}

TEST(GuardedWait, OffTheGuiThreadTheWorkSimplyRuns) {
    bool ran = false;
    // Off the GUI thread, the work is simply run there, and its progress call must not fail.
    std::thread other([&] { guardedWait(QStringLiteral("x"), [&](const Progress& progress) {
                                progress(1, 1);
                                ran = true;
                            }); });
    other.join();
    EXPECT_TRUE(ran);
}

} // namespace
