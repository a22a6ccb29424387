// Progress during long transfers is shown a few times a second, not once per image:
// what is finally on screen must still be the latest figure.
#include "components/DicomViewer.h"
#include "components/GuardedWait.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StudyFactory.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/scu.h>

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

// Both tests use this as their waiting bound. The busy loop and QTest::qWaitFor both return as
// soon as their condition holds, so a passing run never waits this long.
constexpr int generousMs = 60000; // an upper bound for "does not hang", never a measure

// Scans Qt's top-level widgets for the first progress dialog that is visible. It returns null
// while none is shown, so the watch timer just skips that tick.
QProgressDialog* visibleProgress() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// All 500 figures are reported in a tight loop, faster than any window refresh. The work then
// waits inside guardedWait for the dialog to catch up. The test passes only if both the label
// suffix and the bar value of the last figure reach the screen.
TEST(ProgressRefresh, FiguresReportedFasterThanTheWindowRefreshesEndAtTheLastOne) {
    // Written by the timer's slot and read by the polling loop inside the work. Atomic, so the
    // flag can be shared without a data race even if the two run on different threads.
    std::atomic<bool> showsLast{false};
    QTimer watch;
    // Each tick checks the label and the value together. A window showing the right text with a
    // stale value, or the other way round, still counts as not caught up.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QProgressDialog* dialog = visibleProgress())
            showsLast = dialog->labelText().endsWith(QStringLiteral("(500 von 500)")) && dialog->value() == 500;
    });
    // Sampling every 10 ms is far more often than the window is meant to refresh, so a final
    // figure that stays on screen is seen.
    watch.start(10);
    bool sawLast = false;
    // The work keeps guardedWait's window open by not returning until the last figure is seen or
    // the deadline passes.
    guardedWait(QStringLiteral("Bilder senden"), [&](const Progress& progress) {
        for (int done = 1; done <= 500; ++done)
            progress(done, 500);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(generousMs);
        // Sleeping in 5 ms steps keeps the loop from spinning. The loop ends at the deadline
        // instead of asserting, so the verdict is given after guardedWait has returned.
        while (!showsLast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawLast = showsLast;
    });
    EXPECT_TRUE(sawLast) << "the progress window never showed the last figure reported";
}

// Counts the viewer's paint events.
class PaintCounter : public QObject {
public:
    // Registers itself as an event filter on the widget alone, so only paints of the widget itself
    // are counted, not those of its children.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    // QObject::eventFilter returns false, so every event passes on unchanged and the widget still
    // paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// The archive's side of one association, kept open after its images.
class OpenAssociation {
public:
    // Configures DCMTK's DcmSCU to play the sending archive towards the viewer on loopback. It
    // offers only Ultrasound Image Storage in Explicit VR Little Endian, so the factory's files
    // must fit that context or each store fails.
    explicit OpenAssociation(int port) {
        scu_.setPeerHostName("127.0.0.1");
        scu_.setPeerPort(static_cast<Uint16>(port));
        scu_.setPeerAETitle("MORVANE");
        scu_.setAETitle("ARCHIVE");
        scu_.setACSETimeout(30);
        // Non-blocking DIMSE with a 30-second timeout: a viewer that stops answering ends a store
        // with an error instead of blocking the test.
        scu_.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
        scu_.setDIMSETimeout(30);
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        scu_.addPresentationContext(UID_UltrasoundImageStorage, syntaxes);
    }
    // Releasing in the destructor means an ASSERT that leaves the test early still ends the
    // association.
    ~OpenAssociation() { release(); }
    OpenAssociation(const OpenAssociation&) = delete;
    OpenAssociation& operator=(const OpenAssociation&) = delete;

    // The network must be set up before negotiating; the && stops at the first failure.
    bool open() { return scu_.initNetwork().good() && scu_.negotiateAssociation().good(); }
    void release() {
        // The test releases explicitly and the destructor releases again. This check makes the
        // second call, or a call on an association that was never opened, do nothing.
        if (scu_.isConnected())
            scu_.releaseAssociation();
    }
    bool store(const QString& path) {
        // Starts at a non-zero value, so a request that never fills in a status is not taken as
        // success. Only a status of 0 counts.
        Uint16 status = 0xFFFF;
        // Presentation context ID 0 lets DcmSCU pick the context that matches the file.
        return scu_.sendSTORERequest(0, OFFilename(QFile::encodeName(path).constData()), nullptr, status).good() &&
               status == 0;
    }

private:
    DcmSCU scu_;
};

// Three images of one study arrive over one association that is kept open. After the third, the
// viewer must repaint its count and keep listening. It must notice the close only once the archive
// releases.
TEST(ProgressRefresh, TheViewerPaintsTheCountOfTheLastImageWhileStillReceiving) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ImageRecipe study = StudyFactory::withNewUids({});
    QStringList files;
    // Each file gets its own SOP instance UID and instance number but keeps the study UID, which
    // the viewer is told to listen for.
    for (int number = 1; number <= 3; ++number) {
        ImageRecipe recipe = study;
        recipe.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
        recipe.instanceNumber = number;
        files << StudyFactory::writeFile(recipe, folder.path());
    }

    DicomViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    PaintCounter counter(viewer);
    int arrived = 0;
    bool closed = false;
    QObject::connect(&viewer, &DicomViewer::ImageReceivedAsync, [&] { ++arrived; });
    QObject::connect(&viewer, &DicomViewer::AssociationClosed, [&] { closed = true; });
    const int port = freeLoopbackPort();
    viewer.SetListenFlag(true);
    viewer.StartListening(port, QStringLiteral("MORVANE"), study.studyInstanceUID);
    viewer.SetViewerActive(false);

    OpenAssociation archive(port);
    ASSERT_TRUE(archive.open());
    for (const QString& file : files)
        ASSERT_TRUE(archive.store(file));
    // Paints are sampled only after the third ImageReceivedAsync, so the next check counts only
    // paints made after the last image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 3; }, generousMs));
    const int paintsAtLastImage = counter.paints;

    // A later paint shows that the final count was still drawn even though images arrived faster
    // than the window refreshes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > paintsAtLastImage; }, generousMs))
        << "the count was not repainted after the last image";
    EXPECT_EQ(viewer.ShownText(), QStringLiteral("Empfange Bilder … 3"));
    // The association is still open, so the viewer must still be listening; AssociationClosed is
    // awaited only after release.
    EXPECT_TRUE(viewer.IsListening());
    archive.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, generousMs));
}

} // namespace
