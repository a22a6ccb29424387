#include "dicom/ImageRendering.h"
#include "dicom/DicomCodecs.h"
#include "dicom/ImageImpl.h"
#include "dicom/DecoderGuards.h"
#include "dicom/HeldTransferSyntax.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmimage/diregist.h> // colour images (RGB, YBR_FULL, YBR_FULL_422, palette)
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace morvane {

namespace {

// Only the asked frame is decoded, compressed data are decoded into a copy (the
// image keeps the form it arrived in), and overlays that would force the whole
// multi-frame pixel data to be decoded are left out.
constexpr unsigned long renderFlags = CIF_UsePartialAccessToPixelData | CIF_NeverAccessEmbeddedOverlays;

RenderedFrame failed(const QString& why) {
    RenderedFrame frame;
    frame.failure = why;
    return frame;
}

// The data set's own window first, then its VOI table, else the full range of values.
void chooseGreyscaleWindow(DicomImage& dicom) {
    if (dicom.getWindowCount() > 0 && dicom.setWindow(0))
        return;
    if (dicom.getVoiLutCount() > 0 && dicom.setVoiLut(0))
        return;
    dicom.setMinMaxWindow();
}

// An implausible pixel spacing must not squash the picture into a line.
double plausibleAspect(double ratio) { return ratio >= 0.1 && ratio <= 10.0 ? ratio : 1.0; }

constexpr double defaultFramesPerSecond = 25.0;

// Frame Time is a decimal string, Cine Rate an integer string; zero, negative and
// unreadable values count as not recorded.
double recordedFrameTimeMs(DcmDataset& dataset) {
    Float64 value = 0;
    if (dataset.findAndGetFloat64(DCM_FrameTime, value).bad() || !std::isfinite(value) || value <= 0)
        return 0;
    return value;
}

double recordedCineRate(DcmDataset& dataset) {
    Sint32 value = 0;
    if (dataset.findAndGetSint32(DCM_CineRate, value).bad() || value <= 0)
        return 0;
    return value;
}

// DCMTK scales the frame before its output is made: with averaging where it shrinks
// it; the grey window chosen before goes along.
std::unique_ptr<DicomImage> scaledToFit(const DicomImage& dicom, double aspect, const QSize& area) {
    QSizeF shown(static_cast<double>(dicom.getWidth()), static_cast<double>(dicom.getHeight()) * aspect);
    shown.scale(QSizeF(area), Qt::KeepAspectRatio);
    const QSize target = shown.toSize();
    const QSize held(static_cast<int>(dicom.getWidth()), static_cast<int>(dicom.getHeight()));
    if (target.isEmpty() || target == held)
        return nullptr;
    std::unique_ptr<DicomImage> scaled(dicom.createScaledImage(static_cast<unsigned long>(target.width()),
                                                               static_cast<unsigned long>(target.height()), 1, 0));
    if (!scaled || scaled->getStatus() != EIS_Normal)
        return nullptr; // shown unscaled: whoever paints it scales it
    return scaled;
}

} // namespace

RenderedFrame renderFrame(const Image& image, int frame, const QSize& fitInto) {
    registerDicomCodecs();
    DcmDataset& dataset = ImageAccess::dataset(image);
    if (!dataset.tagExists(DCM_PixelData))
        return failed(QStringLiteral("Das Bild enthält keine Bilddaten."));

    if (const QString reason = reasonNotToDecode(dataset); !reason.isEmpty())
        return failed(QStringLiteral("Das Bild kann nicht angezeigt werden (%1).").arg(reason));
    const auto first = static_cast<unsigned long>(std::max(frame, 1) - 1);
    DicomImage dicom(&dataset, heldTransferSyntax(dataset), renderFlags, first, 1);
    if (dicom.getStatus() != EIS_Normal)
        return failed(QStringLiteral("Das Bild kann nicht angezeigt werden (%1).")
                          .arg(QString::fromLatin1(DicomImage::getString(dicom.getStatus()))));

    const bool grey = dicom.isMonochrome();
    if (grey)
        chooseGreyscaleWindow(dicom);
    double aspect = plausibleAspect(dicom.getHeightWidthRatio());
    const std::unique_ptr<DicomImage> scaled = fitInto.isValid() ? scaledToFit(dicom, aspect, fitInto) : nullptr;
    DicomImage& shown = scaled ? *scaled : dicom;
    if (scaled)
        aspect = 1.0;
    const auto* pixels = static_cast<const uchar*>(shown.getOutputData(8, 0, 0));
    const auto width = static_cast<int>(shown.getWidth());
    const auto height = static_cast<int>(shown.getHeight());
    if (pixels == nullptr || width <= 0 || height <= 0)
        return failed(QStringLiteral("Das Bild kann nicht angezeigt werden (Bilddaten nicht lesbar)."));

    const int bytesPerPixel = grey ? 1 : 3;
    const QImage view(pixels, width, height, static_cast<qsizetype>(width) * bytesPerPixel,
                      grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    RenderedFrame rendered;
    rendered.pixels = view.copy(); // the output buffer belongs to DicomImage
    rendered.pixelAspect = aspect;
    return rendered;
}

int frameCountOf(const Image& image) {
    Sint32 frames = 0;
    if (ImageAccess::dataset(image).findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        return 1;
    return static_cast<int>(frames);
}

double framesPerSecondOf(const Image& image) {
    DcmDataset& dataset = ImageAccess::dataset(image);
    if (const double frameTimeMs = recordedFrameTimeMs(dataset); frameTimeMs > 0)
        return 1000.0 / frameTimeMs;
    if (const double cineRate = recordedCineRate(dataset); cineRate > 0)
        return cineRate;
    return defaultFramesPerSecond;
}

FrameSource::FrameSource(const Image& image)
    : copy_(std::make_unique<Image>(image.clone())), frames_(frameCountOf(image)),
      framesPerSecond_(framesPerSecondOf(image)) {}

FrameSource::~FrameSource() = default;

RenderedFrame FrameSource::render(int frame, const QSize& fitInto) const {
    try {
        return renderFrame(*copy_, frame, fitInto);
    } catch (const std::exception&) {
        return failed(QStringLiteral("Das Bild kann nicht angezeigt werden."));
    }
}

} // namespace morvane
