#pragma once
// Inside components only: the first frame of an image as the viewer shows it,
// rendered by DCMTK.
#include <QImage>
#include <QString>

namespace morvane {

class Image;

struct RenderedFrame {
    QImage pixels;           // 8-bit grey or RGB; null when the image cannot be shown
    double pixelAspect = 1.0; // height of a pixel over its width
    QString failure;         // why nothing can be shown, for the operator
};

// Leaves the image as it is held (compressed data stay compressed).
RenderedFrame renderFirstFrame(const Image& image);

} // namespace morvane
