// The viewer as a real widget on the offscreen platform: a frame rendered by DCMTK,
// scaled to fit on black, opening on image 1, frame 1; paging through images and
// frames with the wheel and the keys, the caption, playing a multi-frame image, and
// the image collection's numbering.
#include "widgets/DicomViewer.h"
#include "dicom/ImageRendering.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/ViewerWait.h"
#include "log/MorvaneError.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr int viewSize = 300;

// The view as painted, without its caption, once the current frame is decoded
// (unless told to take it as it stands).
QImage shoot(DicomViewer& viewer, bool waitForTheFrame = true) {
    // Every shot is taken at the same square size, so the fit, ratio and margin checks can compare
    // against viewSize. Resizing before the wait matters because the picture is scaled to the
    // view's current size.
    viewer.resize(viewSize, viewSize);
    if (waitForTheFrame) {
        EXPECT_TRUE(waitUntilShown(viewer)) << "the frame was not decoded";
    }
    // The grab is converted to RGB32 so that pixel() and qGray() read the same layout on every
    // platform. The caption area is then painted black so its text never counts as picture in
    // pictureArea or in the colour checks.
    QImage shot = viewer.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter(&shot).fillRect(viewer.CaptionArea(), Qt::black);
    return shot;
}

// The part of the shot that is not black background.
QRect pictureArea(const QImage& shot) {
    // The result is the bounding box of every pixel whose grey is above 12, a margin for
    // near-black edges. It comes back as an empty QRect when the whole shot is black, and dark
    // holes inside the box still count as picture.
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) > 12)
                area |= QRect(x, y, 1, 1);
    return area;
}

struct GreyRange {
    // Starting with darkest at 255 and brightest at 0 lets the first pixel set both. If the area
    // is empty, the loop never runs and the range stays inverted.
    int darkest = 255;
    int brightest = 0;
};

GreyRange greyRange(const QImage& shot, const QRect& area) {
    GreyRange range;
    // One row through the middle holds the whole ramp.
    const int y = area.center().y();
    // Only the middle row is scanned, so this relies on the ramp running across the columns.
    for (int x = area.left(); x <= area.right(); ++x) {
        range.darkest = std::min(range.darkest, qGray(shot.pixel(x, y)));
        range.brightest = std::max(range.brightest, qGray(shot.pixel(x, y)));
    }
    return range;
}

void show(DicomViewer& viewer, const PictureRecipe& recipe) {
    // The image is appended to the viewer's own collection, which the viewer opens on image 1.
    viewer.GetImages().append(std::make_unique<Image>(StudyFactory::makePictureImage(recipe)));
}

// The colour checks use loose bounds so that colour conversion, scaling and JPEG loss still land
// on the intended colour.
bool isReddish(QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }
bool isGreenish(QRgb pixel) { return qGreen(pixel) > 150 && qRed(pixel) < 90 && qBlue(pixel) < 90; }
bool isBluish(QRgb pixel) { return qBlue(pixel) > 150 && qRed(pixel) < 90 && qGreen(pixel) < 90; }

struct RenderCase {
    std::string name;
    PictureRecipe recipe;
    // This is the width-over-height ratio expected on screen, which can differ from columns over
    // rows when the pixels are not square.
    double shownWidthOverHeight;
    bool colour; // else grey
};

// This lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

PictureRecipe picture(const QString& photometric, int columns, int rows) {
    PictureRecipe recipe;
    recipe.photometric = photometric;
    recipe.columns = columns;
    recipe.rows = rows;
    return recipe;
}

// The helpers take the recipe by value and return the changed copy, so they nest, as in
// jpeg(picture(...)).
PictureRecipe jpeg(PictureRecipe recipe) {
    recipe.jpegBaseline = true;
    return recipe;
}

PictureRecipe spacing(PictureRecipe recipe, const QString& rowAndColumn) {
    recipe.pixelSpacing = rowAndColumn;
    return recipe;
}

class RendersFirstImage : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RendersFirstImage, ScaledToFitOnBlackWithItsColours) {
    const RenderCase& c = GetParam();
    DicomViewer viewer;
    show(viewer, c.recipe);

    const QImage shot = shoot(viewer);
    // An empty ShownText means the viewer showed the picture and no message in its place.
    EXPECT_TRUE(viewer.ShownText().isEmpty()) << viewer.ShownText().toStdString();
    const QRect area = pictureArea(shot);
    ASSERT_FALSE(area.isEmpty()) << "nothing but black";
    // Scaled to fit: the longer side fills the view, the other keeps the proportion.
    EXPECT_GE(std::max(area.width(), area.height()), viewSize - 2);
    // The tolerance is 5% of the expected ratio. For 2.0 this means 1.9 to 2.1, so 300 x 150
    // passes.
    EXPECT_NEAR(double(area.width()) / area.height(), c.shownWidthOverHeight, 0.05 * c.shownWidthOverHeight);
    // Centred: the black margins on both sides are equal.
    EXPECT_NEAR(area.left(), viewSize - 1 - area.right(), 2);
    EXPECT_NEAR(area.top(), viewSize - 1 - area.bottom(), 2);

    // The default recipe's first frame is expected to show red in the middle. Grey pictures must
    // come out with three equal channels, with no colour cast.
    const QRgb middle = shot.pixel(area.center());
    if (c.colour)
        EXPECT_TRUE(isReddish(middle)) << std::hex << middle;
    else
        EXPECT_TRUE(qRed(middle) == qGreen(middle) && qGreen(middle) == qBlue(middle)) << std::hex << middle;
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, RendersFirstImage,
    ::testing::Values(RenderCase{"Monochrome", picture(QStringLiteral("MONOCHROME2"), 64, 32), 2.0, false},
                      RenderCase{"MonochromeUpright", picture(QStringLiteral("MONOCHROME2"), 32, 64), 0.5, false},
                      RenderCase{"Rgb", picture(QStringLiteral("RGB"), 64, 32), 2.0, true},
                      RenderCase{"YbrFull", picture(QStringLiteral("YBR_FULL"), 64, 32), 2.0, true},
                      RenderCase{"YbrFull422", picture(QStringLiteral("YBR_FULL_422"), 64, 32), 2.0, true},
                      RenderCase{"JpegBaselineColour", jpeg(picture(QStringLiteral("RGB"), 64, 32)), 2.0, true},
                      RenderCase{"JpegBaselineGrey", jpeg(picture(QStringLiteral("MONOCHROME2"), 64, 32)), 2.0, false},
                      // Pixels twice as high as wide: 64 x 32 pixels cover a square.
                      RenderCase{"NonSquarePixels", spacing(picture(QStringLiteral("RGB"), 64, 32), QStringLiteral("0.2\\0.1")),
                                 1.0, true}),
    [](const ::testing::TestParamInfo<RenderCase>& testCase) { return testCase.param.name; });

struct WindowCase {
    std::string name;
    bool ownWindow;
    int darkestAtMost, darkestAtLeast;
    int brightestAtMost, brightestAtLeast;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

class GreyWindow : public ::testing::TestWithParam<WindowCase> {};

// The ramp 1000..2000 under its own window 1500/4000 stays in the middle greys;
// without a window its full range spans black to white.
TEST_P(GreyWindow, ComesFromTheDataSetElseFromTheValues) {
    const WindowCase& c = GetParam();
    PictureRecipe recipe = picture(QStringLiteral("MONOCHROME2"), 64, 64);
    recipe.window = c.ownWindow;
    DicomViewer viewer;
    show(viewer, recipe);

    const QImage shot = shoot(viewer);
    // The square picture fills the view; the ramp may start at black.
    const GreyRange range = greyRange(shot, QRect(0, 0, viewSize, viewSize));
    EXPECT_LE(range.darkest, c.darkestAtMost);
    EXPECT_GE(range.darkest, c.darkestAtLeast);
    EXPECT_LE(range.brightest, c.brightestAtMost);
    EXPECT_GE(range.brightest, c.brightestAtLeast);
}

INSTANTIATE_TEST_SUITE_P(Viewer, GreyWindow,
                         ::testing::Values(WindowCase{"OwnWindow", true, 110, 70, 185, 140},
                                           WindowCase{"MinMax", false, 10, 0, 255, 245}),
                         [](const ::testing::TestParamInfo<WindowCase>& testCase) { return testCase.param.name; });

TEST(Viewer, ShowsTheFirstFrameOfAMultiFrameImage) {
    PictureRecipe recipe = picture(QStringLiteral("RGB"), 32, 32);
    // Only the first frame is red, so red in the middle proves that frame 1 is shown and not a
    // later one.
    recipe.frameColours = {red, green, green};
    DicomViewer viewer;
    show(viewer, recipe);
    const QImage shot = shoot(viewer);
    EXPECT_TRUE(isReddish(shot.pixel(viewSize / 2, viewSize / 2))) << std::hex << shot.pixel(viewSize / 2, viewSize / 2);
}

TEST(Viewer, OpensOnImageOneAndOnANewImageOneAfterClear) {
    PictureRecipe first = picture(QStringLiteral("RGB"), 32, 32);
    PictureRecipe second = first;
    second.frameColours = {green};
    DicomViewer viewer;
    show(viewer, first);
    show(viewer, second);
    EXPECT_TRUE(isReddish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));
    // The caption reads "Bild image / images · Frame frame / frames", counting both from 1.
    EXPECT_EQ(viewer.Caption(), QStringLiteral("Bild 1 / 2 · Frame 1 / 1"));
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_TRUE(isGreenish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));

    // After Clear, the view is black, the caption is empty and paging keys do nothing.
    // CurrentImage reads 0, the value that means no image, since images count from 1.
    viewer.GetImages().Clear();
    EXPECT_EQ(pictureArea(shoot(viewer)), QRect()) << "an empty viewer is black";
    EXPECT_EQ(viewer.Caption(), QString());
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_PageDown, Qt::Key_Space})
        QTest::keyClick(&viewer, key); // nothing to page through
    EXPECT_EQ(viewer.CurrentImage(), 0);
    // Green first this time proves the viewer went back to image 1 and did not keep its old
    // position 2.
    show(viewer, second);
    show(viewer, first);
    EXPECT_TRUE(isGreenish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));
    EXPECT_EQ(viewer.Caption(), QStringLiteral("Bild 1 / 2 · Frame 1 / 1"));
}

TEST(Viewer, RenderingLeavesACompressedImageAsItArrived) {
    DicomViewer viewer;
    show(viewer, jpeg(picture(QStringLiteral("RGB"), 64, 32)));
    shoot(viewer);
    // After rendering, the stored image still carries the JPEG Baseline transfer syntax, so
    // decoding for display did not convert the image kept in the collection.
    EXPECT_EQ(viewer.GetImages().GetImage(1).TransferSyntaxUID(), QStringLiteral(UID_JPEGProcess1TransferSyntax));
}

TEST(Viewer, AnImageThatCannotBeShownGivesAGermanTextInstead) {
    // Two ways to fail are tried: one recipe has no pixel data at all, and the other has pixel
    // data without any frame colours.
    PictureRecipe withoutPixels = picture(QStringLiteral("MONOCHROME2"), 64, 32);
    withoutPixels.pixelData = false;
    PictureRecipe brokenPixels = picture(QStringLiteral("RGB"), 64, 32);
    brokenPixels.frameColours = {};

    for (const PictureRecipe& recipe : {withoutPixels, brokenPixels}) {
        DicomViewer viewer;
        show(viewer, recipe);
        const QImage shot = shoot(viewer);
        EXPECT_TRUE(viewer.ShownText().startsWith(QStringLiteral("Das Bild"))) << viewer.ShownText().toStdString();
        // The message is painted outside the blacked-out caption area, so it shows up as non-black
        // picture.
        EXPECT_FALSE(pictureArea(shot).isEmpty()) << "the text is drawn";
    }
}

// --- Paging ----------------------------------------------------------------------------

// Image 1: red; image 2: three frames, green, blue, red; image 3: blue.
void showThreeImageStudy(DicomViewer& viewer) {
    PictureRecipe single = picture(QStringLiteral("RGB"), 32, 32);
    PictureRecipe loop = single;
    loop.frameColours = {green, blue, red};
    PictureRecipe last = single;
    last.frameColours = {blue};
    for (const PictureRecipe& recipe : {single, loop, last})
        show(viewer, recipe);
}

enum class Input { Left, Right, Up, Down, PageUp, PageDown, WheelForward, WheelBack, ShiftWheelForward, ShiftWheelBack };

void turnWheel(DicomViewer& viewer, int angle, Qt::KeyboardModifiers modifiers) {
    const QPointF middle(viewSize / 2.0, viewSize / 2.0);
    // The wheel event carries only an angle delta of one notch and no pixel delta. sendEvent
    // delivers it synchronously, so the step has been taken when give returns.
    QWheelEvent event(middle, viewer.mapToGlobal(middle), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&viewer, &event);
}

void give(DicomViewer& viewer, Input input) {
    // 120 is one wheel notch in Qt's eighths of a degree, 15 degrees.
    constexpr int notch = 120;
    switch (input) {
    case Input::Left: QTest::keyClick(&viewer, Qt::Key_Left); break;
    case Input::Right: QTest::keyClick(&viewer, Qt::Key_Right); break;
    case Input::Up: QTest::keyClick(&viewer, Qt::Key_Up); break;
    case Input::Down: QTest::keyClick(&viewer, Qt::Key_Down); break;
    case Input::PageUp: QTest::keyClick(&viewer, Qt::Key_PageUp); break;
    case Input::PageDown: QTest::keyClick(&viewer, Qt::Key_PageDown); break;
    // Turning the wheel towards oneself (a negative angle) goes forward.
    case Input::WheelForward: turnWheel(viewer, -notch, Qt::NoModifier); break;
    case Input::WheelBack: turnWheel(viewer, notch, Qt::NoModifier); break;
    case Input::ShiftWheelForward: turnWheel(viewer, -notch, Qt::ShiftModifier); break;
    case Input::ShiftWheelBack: turnWheel(viewer, notch, Qt::ShiftModifier); break;
    }
}

struct PagingCase {
    std::string name;
    std::vector<Input> inputs;
    QString caption;
    bool (*colour)(QRgb);
};

void PrintTo(const PagingCase& c, std::ostream* out) { *out << c.name; }

class Paging : public ::testing::TestWithParam<PagingCase> {};

TEST_P(Paging, StepsImagesAndFramesAndSaysWhereInTheCaption) {
    const PagingCase& c = GetParam();
    DicomViewer viewer;
    showThreeImageStudy(viewer);
    // The first frame is on screen before any input, so steps start from a settled viewer.
    shoot(viewer);
    for (const Input input : c.inputs)
        give(viewer, input);
    const QImage shot = shoot(viewer);
    EXPECT_EQ(viewer.Caption(), c.caption);
    EXPECT_TRUE(c.colour(shot.pixel(viewSize / 2, viewSize / 2))) << std::hex << shot.pixel(viewSize / 2, viewSize / 2);
}

using enum Input;
// The cases show the rules. Right/Down and Left/Up page images, and so do the wheel and its
// reverse. PageDown/PageUp and the shifted wheel page frames. Both stop at the ends without
// wrapping, and a new image starts on frame 1. For PageUpStepsBack, frames go 1→2→3→2, which is
// blue.
INSTANTIATE_TEST_SUITE_P(
    Viewer, Paging,
    ::testing::Values(
        PagingCase{"AtTheStart", {}, QStringLiteral("Bild 1 / 3 · Frame 1 / 1"), isReddish},
        PagingCase{"ArrowRight", {Right}, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish},
        PagingCase{"ArrowDown", {Down, Down}, QStringLiteral("Bild 3 / 3 · Frame 1 / 1"), isBluish},
        PagingCase{"ArrowLeftAndUpGoBack", {Right, Right, Left, Up}, QStringLiteral("Bild 1 / 3 · Frame 1 / 1"), isReddish},
        PagingCase{"WheelForward", {WheelForward}, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish},
        PagingCase{"WheelBack", {WheelForward, WheelForward, WheelBack}, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish},
        PagingCase{"NotBeforeTheFirstImage", {Left, WheelBack, Up}, QStringLiteral("Bild 1 / 3 · Frame 1 / 1"), isReddish},
        PagingCase{"NotPastTheLastImage", {Right, Right, Right, WheelForward}, QStringLiteral("Bild 3 / 3 · Frame 1 / 1"), isBluish},
        PagingCase{"PageDownStepsFrames", {Right, PageDown}, QStringLiteral("Bild 2 / 3 · Frame 2 / 3"), isBluish},
        PagingCase{"PageUpStepsBack", {Right, PageDown, PageDown, PageUp}, QStringLiteral("Bild 2 / 3 · Frame 2 / 3"), isBluish},
        PagingCase{"ShiftWheelStepsFrames", {Right, ShiftWheelForward, ShiftWheelForward}, QStringLiteral("Bild 2 / 3 · Frame 3 / 3"), isReddish},
        PagingCase{"ShiftWheelBack", {Right, ShiftWheelForward, ShiftWheelBack}, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish},
        PagingCase{"NotPastTheLastFrame", {Right, PageDown, PageDown, PageDown}, QStringLiteral("Bild 2 / 3 · Frame 3 / 3"), isReddish},
        PagingCase{"ASingleFrameHasNoOtherFrame", {PageDown, ShiftWheelForward}, QStringLiteral("Bild 1 / 3 · Frame 1 / 1"), isReddish},
        PagingCase{"AnotherImageStartsOnItsFirstFrame", {Right, PageDown, Right, Left}, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish}),
    [](const ::testing::TestParamInfo<PagingCase>& testCase) { return testCase.param.name; });

// The step returns before its frame is decoded: the caption names the new frame at
// once, the old picture stays on screen until the worker's frame arrives.
TEST(Viewer, AStepKeepsThePictureBeforeUntilItsFrameIsDecoded) {
    DicomViewer viewer;
    showThreeImageStudy(viewer);
    EXPECT_TRUE(isReddish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));

    using Step = std::pair<Input, bool (*)(QRgb)>;
    for (const auto& [input, colour] : {Step{Right, isGreenish}, Step{PageDown, isBluish}}) {
        const QRgb before = shoot(viewer).pixel(viewSize / 2, viewSize / 2);
        give(viewer, input);
        // Right after the step, the new frame is not yet shown.
        EXPECT_FALSE(viewer.IsCurrentFrameShown());
        // Without waiting, the middle pixel must still be the previous picture's, not black.
        EXPECT_EQ(shoot(viewer, false).pixel(viewSize / 2, viewSize / 2), before) << "the picture before stays meanwhile";
        // Once the frame is decoded, the new colour appears, green for image 2 and then blue for
        // its frame 2.
        EXPECT_TRUE(colour(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));
    }
}

// Once the current frame is on screen, the next one the way the operator went is
// decoded ahead: the step to it still returns at once, and the next pass of the event
// loop shows it without waiting for the worker.
struct AheadCase {
    std::string name;
    std::vector<Input> before; // the way the operator went
    Input step;
    QString caption;
    bool (*colour)(QRgb);
};

void PrintTo(const AheadCase& c, std::ostream* out) { *out << c.name; }

class DecodedAhead : public ::testing::TestWithParam<AheadCase> {};

TEST_P(DecodedAhead, TheNextFrameTheWayTheOperatorWent) {
    const AheadCase& c = GetParam();
    DicomViewer viewer;
    showThreeImageStudy(viewer);
    shoot(viewer);
    for (const Input input : c.before) {
        // Each step is shot and waited for, so the direction of the last step is the one the
        // viewer uses to choose the frame it decodes ahead.
        give(viewer, input);
        shoot(viewer);
    }
    // The test waits up to ten seconds for the frame ahead to be ready, and only then takes the
    // step.
    ASSERT_TRUE(waitUntil([&] { return viewer.IsFrameAheadReady(); }, std::chrono::milliseconds(10000)));

    give(viewer, c.step);
    EXPECT_FALSE(viewer.IsCurrentFrameShown()) << "the step returns before it shows anything";
    // A single pass of the event loop suffices only because the frame was already decoded. Without
    // the frame decoded ahead, this check would fail.
    QCoreApplication::processEvents();
    EXPECT_TRUE(viewer.IsCurrentFrameShown());
    // No waiting here, since the point is that the frame is already on screen.
    const QImage shot = shoot(viewer, false);
    EXPECT_EQ(viewer.Caption(), c.caption);
    EXPECT_TRUE(c.colour(shot.pixel(viewSize / 2, viewSize / 2))) << std::hex << shot.pixel(viewSize / 2, viewSize / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, DecodedAhead,
    ::testing::Values(
        AheadCase{"NextImage", {}, Input::Right, QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish},
        AheadCase{"PreviousImage", {Input::Right, Input::Right, Input::Left}, Input::Up, QStringLiteral("Bild 1 / 3 · Frame 1 / 1"),
                  isReddish},
        AheadCase{"NextFrame", {Input::Right, Input::PageDown}, Input::ShiftWheelForward, QStringLiteral("Bild 2 / 3 · Frame 3 / 3"),
                  isReddish},
        AheadCase{"PreviousFrame", {Input::Right, Input::PageDown, Input::PageDown, Input::PageUp}, Input::PageUp,
                  QStringLiteral("Bild 2 / 3 · Frame 1 / 3"), isGreenish}),
    [](const ::testing::TestParamInfo<AheadCase>& testCase) { return testCase.param.name; });

// Frame Time first, then Cine Rate, else 25 frames a second; values that are no rate
// count as none.
struct RateCase {
    std::string name;
    QString frameTime;
    QString cineRate;
    double framesPerSecond;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class PlaybackRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PlaybackRate, IsTheRecordedOne) {
    const RateCase& c = GetParam();
    PictureRecipe recipe = picture(QStringLiteral("RGB"), 8, 8);
    recipe.frameColours = {red, green};
    recipe.frameTime = c.frameTime;
    recipe.cineRate = c.cineRate;
    // The rate is read from the built image alone, without any viewer.
    EXPECT_DOUBLE_EQ(framesPerSecondOf(StudyFactory::makePictureImage(recipe)), c.framesPerSecond);
}

INSTANTIATE_TEST_SUITE_P(Viewer, PlaybackRate,
                         ::testing::Values(RateCase{"FrameTime", QStringLiteral("40"), {}, 25.0},
                                           RateCase{"FractionalFrameTime", QStringLiteral("33.3333"), {}, 1000.0 / 33.3333},
                                           RateCase{"CineRate", {}, QStringLiteral("30"), 30.0},
                                           RateCase{"FrameTimeBeforeCineRate", QStringLiteral("100"), QStringLiteral("30"), 10.0},
                                           RateCase{"Neither", {}, {}, 25.0},
                                           RateCase{"ZeroFrameTime", QStringLiteral("0"), {}, 25.0},
                                           RateCase{"NegativeCineRate", {}, QStringLiteral("-5"), 25.0}),
                         [](const ::testing::TestParamInfo<RateCase>& testCase) { return testCase.param.name; });

// Ten frames a second for a second: the loop goes round its three frames several
// times. The bound is loose; it tells playing from standing still, not speed.
TEST(Viewer, TheSpaceBarPlaysAMultiFrameImageAndStopsIt) {
    PictureRecipe loop = picture(QStringLiteral("RGB"), 32, 32);
    loop.frameColours = {green, blue, red};
    loop.frameTime = QStringLiteral("100");
    DicomViewer viewer;
    show(viewer, loop);
    shoot(viewer);

    QTest::keyClick(&viewer, Qt::Key_Space);
    // The space bar starts playing at once.
    ASSERT_TRUE(viewer.IsPlaying());
    int advances = 0;
    int framesShown = 0;
    int frame = viewer.CurrentFrame();
    QElapsedTimer clock;
    clock.start();
    // The loop polls every 5 ms for one second and counts changes of the current frame. At 10
    // frames a second, about 10 changes are expected, and anything from 4 to 14 passes.
    while (clock.elapsed() < 1000) {
        QTest::qWait(5);
        if (viewer.CurrentFrame() != frame) {
            ++advances;
            frame = viewer.CurrentFrame();
        }
        // This counts polls at which the current frame was on screen, so playing must also decode,
        // not just step the counter.
        framesShown += viewer.IsCurrentFrameShown() ? 1 : 0;
    }
    EXPECT_GE(advances, 4);
    EXPECT_LE(advances, 14);
    EXPECT_GT(framesShown, 0) << "the frames were decoded and shown while playing";

    QTest::keyClick(&viewer, Qt::Key_Space);
    // After the second press, the frame must not move during the next 300 ms, three frame times at
    // this rate.
    EXPECT_FALSE(viewer.IsPlaying());
    frame = viewer.CurrentFrame();
    QTest::qWait(300);
    EXPECT_EQ(viewer.CurrentFrame(), frame);
}

TEST(Viewer, TheSpaceBarLeavesASingleFrameImageAndStepsStopPlaying) {
    DicomViewer viewer;
    showThreeImageStudy(viewer);
    // Image 1 has a single frame, so the space bar does not start playing.
    QTest::keyClick(&viewer, Qt::Key_Space);
    EXPECT_FALSE(viewer.IsPlaying());

    QTest::keyClick(&viewer, Qt::Key_Right);
    QTest::keyClick(&viewer, Qt::Key_Space);
    EXPECT_TRUE(viewer.IsPlaying());
    // Stepping to another image stops playing and lands on image 3, frame 1.
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_FALSE(viewer.IsPlaying()) << "another image stops the loop";
    EXPECT_EQ(viewer.Caption(), QStringLiteral("Bild 3 / 3 · Frame 1 / 1"));
}

TEST(ImageCollection, NumbersImagesFromOneAndRefusesOthers) {
    ImageCollection images;
    for (const char* sop : {"1.2.3.1", "1.2.3.2"}) {
        PictureRecipe recipe = picture(QStringLiteral("RGB"), 8, 8);
        recipe.sopInstanceUID = QString::fromLatin1(sop);
        images.append(std::make_unique<Image>(StudyFactory::makePictureImage(recipe)));
    }
    // GetImage counts from 1, while all() is a plain vector indexed from 0.
    ASSERT_EQ(images.Count(), 2);
    EXPECT_EQ(images.GetImage(1).SOPInstanceUID(), QStringLiteral("1.2.3.1"));
    EXPECT_EQ(images.GetImage(2).SOPInstanceUID(), QStringLiteral("1.2.3.2"));
    ASSERT_EQ(images.all().size(), 2u);
    EXPECT_EQ(images.all()[1]->SOPInstanceUID(), QStringLiteral("1.2.3.2"));

    for (int outside : {0, -1, 3}) {
        // try/catch rather than EXPECT_THROW, so that the error number can be checked as well.
        try {
            images.GetImage(outside);
            ADD_FAILURE() << "image " << outside << " was handed out";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), int(ErrorNumber::NoImage));
        }
    }
    images.Clear();
    // After Clear, even image 1 lies outside the collection.
    EXPECT_THROW(images.GetImage(1), MorvaneError);
    EXPECT_TRUE(images.all().empty());
}

} // namespace
