#pragma once
// The viewer: holds the received images, listens for the archive's association
// during a retrieval, and shows one frame of one image scaled to fit, with a caption
// saying which. It opens on image 1, frame 1; the mouse wheel and the arrow keys step
// through the images, Page Up/Down and Shift+wheel through the frames, the space bar
// plays a multi-frame image at its recorded rate. Frames are decoded on a worker
// thread; the picture before stays until the next one is ready.
#include "components/DicomTls.h"
#include "components/Image.h"
#include "log/MorvaneError.h"

#include <QWidget>
#include <chrono>
#include <memory>
#include <vector>

class QPainter;

namespace morvane {

class StorageListener;
class FrameSource;

class ImageCollection {
public:
    int Count() const { return static_cast<int>(images_.size()); }
    Image& GetImage(int index); // from 1; throws MorvaneError (NoImage) out of range
    void Clear() {
        images_.clear();
        ++generation_;
    }
    void append(std::unique_ptr<Image> image) { images_.push_back(std::move(image)); }
    // Puts another image in place of image `index` (from 1), e.g. its corrected copy.
    void replace(int index, std::unique_ptr<Image> image);
    std::vector<Image*> all() const;
    // Changes with every Clear: image 1 of one generation is always the same image.
    quint64 generation() const { return generation_; }

private:
    std::vector<std::unique_ptr<Image>> images_;
    quint64 generation_ = 0;
};

class DicomViewer : public QWidget {
    Q_OBJECT
public:
    explicit DicomViewer(QWidget* parent = nullptr);
    ~DicomViewer() override;

    ImageCollection& GetImages() { return images_; }

    void SetListenFlag(bool listen);
    // Accepts the archive's associations on the port (from the addresses of
    // archiveHosts only, called to calledAET), carrying instances of the given study
    // only, each written to spoolFolder as it arrives; a listener still running is
    // stopped first. The port is bound before it returns. Throws MorvaneError
    // (ListenFailed).
    void StartListening(int port, const QString& calledAET, const QString& studyInstanceUID, const QString& spoolFolder,
                        const QStringList& archiveHosts, const DicomTls& tls = {});
    // The C-MOVE has ended: AssociationClosed follows once the archive's last
    // association has closed (at once when none is open).
    void MoveEnded();
    // Stops the running listener and closes its port; no AssociationClosed follows.
    // There is only ever one listener, so it is stopped whatever port is named.
    // Safe when nothing listens and from the AssociationClosed handler.
    void StopListening(int port);
    bool IsListening() const;
    // How long the listener waits for the archive's association before it stops by
    // itself and AssociationClosed is emitted. Default: DicomTimeouts.h.
    void SetAssociationWait(std::chrono::milliseconds wait);
    // Whether the archive opened an association since StartListening.
    bool HasReceivedAssociation() const;
    // Why a received image could not be written to the spool, or read back from it,
    // since StartListening; empty when every image was. Waits for the images the
    // listener is still reading back.
    QString SpoolFailure() const;

    void SetViewerActive(bool active);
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

signals:
    // On the GUI thread, in order of arrival; the image is already in GetImages(),
    // at the given 1-based index.
    void ImageReceivedAsync(QObject* sender, morvane::Image* image, int index);
    // After the last image of the association, its port already closed; also when
    // the archive did not connect within the wait.
    void AssociationClosed(QObject* sender);
    // A peer that was not let in, with its address and what it said it was.
    void AssociationRefused(QObject* sender, const QString& peer);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void acceptImage(quint64 session, Image image);
    void repaintAfterArrival();
    void closeAssociation(quint64 session);
    void stopListener();
    bool showsProgress() const;

    // One frame of one image of one generation of the collection.
    struct Position {
        quint64 generation = 0;
        int image = 0; // from 1; 0: none
        int frame = 0; // from 1
        bool operator==(const Position&) const = default;
    };
    Position position() const;

    // Paging: the position follows the collection (a Clear starts at 1/1 again).
    void followCollection();
    const FrameSource& currentSource();
    void stepImage(int delta);
    void stepFrame(int delta);
    void togglePlayback();
    void stopPlayback();
    void playNextFrame();

    // Rendering on demand: one decode at a time, the latest position wins.
    void requestFrame();
    void frameDecoded();
    static QFont captionFont();
    void paintCaption(QPainter& painter) const;

    struct State;
    std::unique_ptr<State> state_;
    ImageCollection images_;
};

} // namespace morvane
