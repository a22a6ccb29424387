// The viewer as a real widget on the offscreen platform: image 1 (its first frame)
// rendered by DCMTK, scaled to fit on black, the reception text while listening,
// and the image collection's numbering.
#include "components/DicomViewer.h"
#include "components/ViewerTestImages.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <ostream>
#include <string>

using namespace morvane;
using namespace morvane::test;

namespace {

// A square view: a 64x32 picture fills the full 300 width and about 150 in height.
constexpr int viewSize = 300;

QImage shoot(DicomViewer& viewer) {
    viewer.resize(viewSize, viewSize);
    // Converting to RGB32 makes pixel() read the same format whatever grab() returns.
    return viewer.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The part of the shot that is not black background.
QRect pictureArea(const QImage& shot) {
    // Unites 1x1 rects of every pixel brighter than grey 12 into their bounding box; an all-black
    // shot leaves an empty QRect.
    QRect area;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) > 12)
                area |= QRect(x, y, 1, 1);
    return area;
}

struct GreyRange {
    // Starting at the opposite ends lets any pixel narrow them; an empty row leaves them crossed.
    int darkest = 255;
    int brightest = 0;
};

GreyRange greyRange(const QImage& shot, const QRect& area) {
    GreyRange range;
    // One row through the middle holds the whole ramp.
    const int y = area.center().y();
    // QRect::right() is inclusive, so the loop reaches the last column.
    for (int x = area.left(); x <= area.right(); ++x) {
        range.darkest = std::min(range.darkest, qGray(shot.pixel(x, y)));
        range.brightest = std::max(range.brightest, qGray(shot.pixel(x, y)));
    }
    return range;
}

// Appends to the viewer's collection; the first call makes image 1, and later appends don't change
// what is shown.
void show(DicomViewer& viewer, const PictureSpec& recipe) { viewer.GetImages().append(std::make_unique<Image>(makePictureImage(recipe))); }

// The loose thresholds allow for colour-space conversion and JPEG loss.
bool isReddish(QRgb pixel) { return qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }
bool isGreenish(QRgb pixel) { return qGreen(pixel) > 150 && qRed(pixel) < 90 && qBlue(pixel) < 90; }

struct RenderCase {
    std::string name;
    PictureSpec recipe;
    double shownWidthOverHeight;
    bool colour; // else grey
};

// Lets gtest print a failing case by its name.
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

PictureSpec picture(const QString& photometric, int columns, int rows) {
    PictureSpec recipe;
    recipe.photometric = photometric;
    recipe.columns = columns;
    recipe.rows = rows;
    return recipe;
}

// Recipes are taken by value and returned changed, so helpers chain as jpeg(picture(...)).
PictureSpec jpeg(PictureSpec recipe) {
    recipe.jpegBaseline = true;
    return recipe;
}

// Row spacing comes first: with "0.2\\0.1" the 64 columns cover 6.4 and the 32 rows cover 6.4, so
// the shown picture is square.
PictureSpec spacing(PictureSpec recipe, const QString& rowAndColumn) {
    recipe.pixelSpacing = rowAndColumn;
    return recipe;
}

class RendersFirstImage : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RendersFirstImage, ScaledToFitOnBlackWithItsColours) {
    const RenderCase& c = GetParam();
    DicomViewer viewer;
    show(viewer, c.recipe);

    const QImage shot = shoot(viewer);
    EXPECT_TRUE(viewer.ShownText().isEmpty()) << viewer.ShownText().toStdString();
    const QRect area = pictureArea(shot);
    ASSERT_FALSE(area.isEmpty()) << "nothing but black";
    // Scaled to fit: the longer side fills the view, the other keeps the proportion.
    EXPECT_GE(std::max(area.width(), area.height()), viewSize - 2);
    // A 5% tolerance, e.g. 1.9 to 2.1 for an expected ratio of 2.0.
    EXPECT_NEAR(double(area.width()) / area.height(), c.shownWidthOverHeight, 0.05 * c.shownWidthOverHeight);
    // Centred: the black margins on both sides are equal.
    EXPECT_NEAR(area.left(), viewSize - 1 - area.right(), 2);
    EXPECT_NEAR(area.top(), viewSize - 1 - area.bottom(), 2);

    // Colour recipes are expected to come out red in the middle; grey ones must have three equal
    // channels.
    const QRgb middle = shot.pixel(area.center());
    if (c.colour)
        EXPECT_TRUE(isReddish(middle)) << std::hex << middle;
    else
        EXPECT_TRUE(qRed(middle) == qGreen(middle) && qGreen(middle) == qBlue(middle)) << std::hex << middle;
}

// Each instance is named after its case through the lambda at the end.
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
    PictureSpec recipe = picture(QStringLiteral("MONOCHROME2"), 64, 64);
    // Own window 1500/4000 maps 1000 to about 96 and 2000 to about 159 of 255, inside the bounds
    // of the OwnWindow case.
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
    PictureSpec recipe = picture(QStringLiteral("RGB"), 32, 32);
    // Three frames, only the first red, so a red centre shows frame 1 is drawn.
    recipe.frameColours = {red, green, green};
    DicomViewer viewer;
    show(viewer, recipe);
    const QImage shot = shoot(viewer);
    EXPECT_TRUE(isReddish(shot.pixel(viewSize / 2, viewSize / 2))) << std::hex << shot.pixel(viewSize / 2, viewSize / 2);
}

TEST(Viewer, ShowsOnlyImageOneAndANewImageOneAfterClear) {
    PictureSpec first = picture(QStringLiteral("RGB"), 32, 32);
    PictureSpec second = first;
    second.frameColours = {green};
    DicomViewer viewer;
    show(viewer, first);
    // A second image is appended, yet image 1 stays on screen.
    show(viewer, second);
    EXPECT_TRUE(isReddish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));

    // After Clear the viewer is all black, and the next appended image becomes image 1 and is
    // shown.
    viewer.GetImages().Clear();
    EXPECT_EQ(pictureArea(shoot(viewer)), QRect()) << "an empty viewer is black";
    show(viewer, second);
    EXPECT_TRUE(isGreenish(shoot(viewer).pixel(viewSize / 2, viewSize / 2)));
}

TEST(Viewer, RenderingLeavesACompressedImageAsItArrived) {
    DicomViewer viewer;
    show(viewer, jpeg(picture(QStringLiteral("RGB"), 64, 32)));
    shoot(viewer);
    // Rendering must not decompress the stored image: its transfer syntax stays JPEG baseline.
    EXPECT_EQ(viewer.GetImages().GetImage(1).TransferSyntaxUID(), QStringLiteral(UID_JPEGProcess1TransferSyntax));
}

TEST(Viewer, AnImageThatCannotBeShownGivesAGermanTextInstead) {
    PictureSpec withoutPixels = picture(QStringLiteral("MONOCHROME2"), 64, 32);
    withoutPixels.pixelData = false;
    PictureSpec brokenPixels = picture(QStringLiteral("RGB"), 64, 32);
    // An empty colour list gives an image with broken pixels, next to the one without pixel data.
    brokenPixels.frameColours = {};

    for (const PictureSpec& recipe : {withoutPixels, brokenPixels}) {
        DicomViewer viewer;
        show(viewer, recipe);
        const QImage shot = shoot(viewer);
        EXPECT_TRUE(viewer.ShownText().startsWith(QStringLiteral("Das Bild"))) << viewer.ShownText().toStdString();
        // The text is drawn, so the shot holds non-black pixels.
        EXPECT_FALSE(pictureArea(shot).isEmpty()) << "the text is drawn";
    }
}

TEST(ImageCollection, NumbersImagesFromOneAndRefusesOthers) {
    ImageCollection images;
    for (const char* sop : {"1.2.3.1", "1.2.3.2"}) {
        PictureSpec recipe = picture(QStringLiteral("RGB"), 8, 8);
        recipe.sopInstanceUID = QString::fromLatin1(sop);
        images.append(std::make_unique<Image>(makePictureImage(recipe)));
    }
    ASSERT_EQ(images.Count(), 2);
    EXPECT_EQ(images.GetImage(1).SOPInstanceUID(), QStringLiteral("1.2.3.1"));
    EXPECT_EQ(images.GetImage(2).SOPInstanceUID(), QStringLiteral("1.2.3.2"));
    ASSERT_EQ(images.all().size(), 2u);
    // all() counts from 0, so all()[1] is image 2.
    EXPECT_EQ(images.all()[1]->SOPInstanceUID(), QStringLiteral("1.2.3.2"));

    // 0, -1 and Count() + 1 must each throw MorvaneError with NoImage; ADD_FAILURE is reached only
    // if no exception is thrown.
    for (int outside : {0, -1, 3}) {
        try {
            images.GetImage(outside);
            ADD_FAILURE() << "image " << outside << " was handed out";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), int(ErrorNumber::NoImage));
        }
    }
    images.Clear();
    // After Clear even 1 is out of range.
    EXPECT_THROW(images.GetImage(1), MorvaneError);
    EXPECT_TRUE(images.all().empty());
}

} // namespace
