#pragma once
// The frames of an image as the viewer shows them, rendered
// by DCMTK, and the image's frame count and recorded frame rate.
#include <QImage>
#include <QString>

#include <memory>

namespace morvane {

class Image;

struct RenderedFrame {
    QImage pixels;           // 8-bit grey or RGB; null when the image cannot be shown
    double pixelAspect = 1.0; // height of a pixel over its width
    QString failure;         // why nothing can be shown, for the operator
};

// Frame from 1. Leaves the image as it is held (compressed data stay compressed).
// Given an area, the frame comes scaled to fit it (its proportions, pixel aspect
// included, kept; its pixels then square), which spares whoever paints it a scaling
// of the whole frame and holds no more pixels than are shown.
RenderedFrame renderFrame(const Image& image, int frame, const QSize& fitInto = {});

// Number of Frames (0028,0008); 1 for a single-frame image or a value that is no count.
int frameCountOf(const Image& image);

// Frames per second for playing the image: from Frame Time (0018,1063), else Cine
// Rate (0018,0040), else 25.
double framesPerSecondOf(const Image& image);

// The pixels of one image, held apart from it so that a worker thread can decode
// frames while the GUI thread goes on reading and changing the image itself.
class FrameSource {
public:
    // On the GUI thread: copies what rendering needs.
    explicit FrameSource(const Image& image);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    int frameCount() const { return frames_; }
    double framesPerSecond() const { return framesPerSecond_; }
    // On one thread at a time (DCMTK's data sets are not safe for concurrent reads).
    // Never throws: a failure becomes the frame's failure text.
    RenderedFrame render(int frame, const QSize& fitInto = {}) const;

private:
    std::unique_ptr<Image> copy_;
    int frames_ = 1;
    double framesPerSecond_ = 25.0;
};

} // namespace morvane
