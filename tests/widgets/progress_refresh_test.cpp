// Progress during long transfers is shown a few times a second, not once per image:
// what is finally on screen must still be the latest figure.
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/GuardedWait.h"
#include "fixtures/ArchiveScu.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/ProgressProbe.h"
#include "fixtures/StudyFactory.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// Passed as the timeout to QTest::qWaitFor, which returns as soon as its condition holds, so a
// passing test does not wait this long.
constexpr int generousMs = 60000; // an upper bound for "does not hang", never a measure

// Reports 500 figures back to back, far faster than the window refreshes. The probe's condition
// only matches a dialog whose label ends in "(500 von 500)" and whose value is 500, so any earlier
// figure left on screen fails it.
TEST(ProgressRefresh, FiguresReportedFasterThanTheWindowRefreshesEndAtTheLastOne) {
    const ProgressProbe probe([](const QProgressDialog& dialog) {
        return dialog.labelText().endsWith(QStringLiteral("(500 von 500)")) && dialog.value() == 500;
    });
    bool sawLast = false;
    guardedWait(QStringLiteral("Bilder senden"), [&](const Progress& progress) {
        for (int done = 1; done <= 500; ++done)
            progress(done, 500);
        // Asked while still inside the callback, after the last figure and before guardedWait
        // returns.
        sawLast = probe.seenWithin();
    });
    EXPECT_TRUE(sawLast) << "the progress window never showed the last figure reported";
}

// Counts the viewer's paint events.
class PaintCounter : public QObject {
public:
    // Qt removes an event filter when the filter object is destroyed. Declared after the viewer,
    // the counter is destroyed first.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base implementation returns false, so every event, paints included, still reaches
        // the viewer after being counted.
        return QObject::eventFilter(watched, event);
    }
};

TEST(ProgressRefresh, TheViewerPaintsTheCountOfTheLastImageWhileStillReceiving) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // All three images share this study's UIDs. Each gets a fresh SOP instance UID and an instance
    // number from 1 to 3.
    const ImageRecipe study = StudyFactory::withNewUids({});
    QStringList files;
    for (int number = 1; number <= 3; ++number) {
        ImageRecipe recipe = study;
        recipe.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
        recipe.instanceNumber = number;
        files << StudyFactory::writeFile(recipe, folder.path());
    }

    DicomViewer viewer;

    StudyReception reception{viewer};
    viewer.resize(400, 300);
    viewer.show();
    PaintCounter counter(viewer);
    int arrived = 0;
    bool closed = false;
    QObject::connect(&reception, &StudyReception::ImageReceivedAsync, [&] { ++arrived; });
    QObject::connect(&reception, &StudyReception::AssociationClosed, [&] { closed = true; });
    const int port = freeLoopbackPort();
    viewer.SetListenFlag(true);
    QTemporaryDir spool;
    reception.StartListening(port, QStringLiteral("MORVANE"), study.studyInstanceUID, spool.path(), {QStringLiteral("127.0.0.1")});
    viewer.SetViewerActive(false);

    // Keeping the association open means the count must be repainted while the reception is still
    // listening, not merely when it closes.
    ArchiveScu archive(port); // kept open after its images
    ASSERT_TRUE(archive.open());
    for (const QString& file : files)
        ASSERT_EQ(archive.store(file), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 3; }, generousMs));
    // Baseline taken as soon as the third image is counted. The next wait only passes if a paint
    // happens after the last image arrived.
    const int paintsAtLastImage = counter.paints;

    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > paintsAtLastImage; }, generousMs))
        << "the count was not repainted after the last image";
    EXPECT_EQ(viewer.ShownText(), QStringLiteral("Empfange Bilder … 3"));
    EXPECT_TRUE(reception.IsListening());
    // Releasing the archive and ending the move should close the association, which the last wait
    // observes through AssociationClosed.
    archive.release();
    reception.MoveEnded();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, generousMs));
}

} // namespace
