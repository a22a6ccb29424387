#pragma once
// The viewer: shows one frame of one image of its collection scaled to fit, with a
// caption saying which, or the reception's progress while a retrieval runs. It opens
// on image 1, frame 1; the mouse wheel and the arrow keys step through the images,
// Page Up/Down and Shift+wheel through the frames, the space bar plays a multi-frame
// image at its recorded rate.
//
// Drawing follows Qt's threaded-rendering pattern: a change of the collection, a step
// of the operator or a frame of the cine loop asks a worker thread for the frame; the
// picture comes back by a signal and `paintEvent` only paints what it has. The
// picture before stays until the next one is ready. Once the current frame is on
// screen, the next one the way the operator went (or the loop's next frame) is
// decoded ahead, and frames come back scaled to the viewer's size, so that a step or
// a frame of the loop costs the GUI thread no decoding and no scaling. The widget owns no network
// threads: the reception (retrieval/StudyReception.h) fills the collection.
#include "dicom/ImageCollection.h"

#include <QWidget>
#include <memory>

class QPainter;

namespace morvane {

class FrameSource;

class DicomViewer : public QWidget {
    Q_OBJECT
public:
    explicit DicomViewer(QWidget* parent = nullptr);
    ~DicomViewer() override;

    ImageCollection& GetImages() { return images_; }

    // While the listen flag is set and the viewer is not active, the reception's
    // progress is shown instead of an image.
    void SetListenFlag(bool listen);
    void SetViewerActive(bool active);
    // Whether the archive has opened its association: "Empfange Bilder …" instead of
    // "Warte auf die Bilder des Archivs …".
    void SetArchiveConnected(bool connected);
    void RepaintViewer();
    // The text shown instead of an image (reception progress, or why the shown image
    // cannot be shown); empty while an image or nothing is shown.
    QString ShownText() const;

    // Where the operator is: image and frame from 1 (0 without images), and the
    // caption that says so ("Bild 3 / 12 · Frame 1 / 40"; empty without images).
    int CurrentImage() const;
    int CurrentFrame() const;
    QString Caption() const;
    QRect CaptionArea() const; // where the caption is drawn; empty when it is not
    bool IsPlaying() const;
    // Whether the frame on screen is the current one (nothing is left to decode).
    bool IsCurrentFrameShown() const;
    // Whether the next frame the way the operator went (the loop's next one while it
    // plays) is decoded already: a step there shows it without waiting for a decode.
    bool IsFrameAheadReady() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Position;
    struct Picture;

    bool showsProgress() const;
    void collectionChanged();
    void repaintProgress();

    const FrameSource& currentSource();
    std::shared_ptr<const FrameSource> sourceAhead(const Position& at);
    Position positionAhead() const;
    QSize pictureArea() const;
    void stepImage(int delta);
    void stepFrame(int delta);
    void togglePlayback();
    void stopPlayback();
    void playNextFrame();

    // One decode at a time; the latest position wins, the next one ahead follows.
    void requestFrame();
    void queueTakeAhead();
    void frameDecoded();
    static Picture decodePicture(const FrameSource& source, Position at, QSize area, qreal pixelRatio);
    void paintPicture(QPainter& painter, const Picture& picture) const;
    static QFont captionFont();
    void paintCaption(QPainter& painter) const;

    struct State;
    std::unique_ptr<State> state_;
    ImageCollection images_;
};

} // namespace morvane
