#include "widgets/DicomViewer.h"
#include "dicom/ImageRendering.h"
#include "widgets/Fonts.h"

#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

constexpr int progressRepaintMs = 100;
constexpr int wheelNotch = 120; // angle delta of one wheel step, in eighths of a degree

// The picture fills the area, keeping its proportions (pixel aspect included).
QSize fittedSize(const RenderedFrame& frame, const QSize& area) {
    QSizeF shown(frame.pixels.width(), frame.pixels.height() * frame.pixelAspect);
    shown.scale(QSizeF(area), Qt::KeepAspectRatio);
    return shown.toSize();
}

} // namespace

// One frame of one image of one generation of the collection.
struct DicomViewer::Position {
    quint64 generation = 0;
    int image = 0; // from 1; 0: none
    int frame = 0; // from 1
    bool operator==(const Position&) const = default;
};

// A decoded frame, already scaled to the size it is painted at, so that painting it
// is a copy and not a scaling on the GUI thread.
struct DicomViewer::Picture {
    Position at;
    QSize area; // the viewer's size in device pixels when it was made
    RenderedFrame frame;
};

// On the worker: the frame decoded and scaled to fit the area.
DicomViewer::Picture DicomViewer::decodePicture(const FrameSource& source, Position at, QSize area, qreal pixelRatio) {
    Picture picture{at, area, source.render(at.frame, area)};
    picture.frame.pixels.setDevicePixelRatio(pixelRatio);
    return picture;
}

struct DicomViewer::State {
    bool listenFlag = false;
    bool viewerActive = true;
    bool archiveConnected = false;
    bool progressRepaintPending = false;

    // Where the operator is, and the copies of the pixels of the image shown and of
    // the image ahead, which the worker decodes.
    Position current;
    std::shared_ptr<const FrameSource> source;
    Position sourceOf; // generation and image of `source`
    std::shared_ptr<const FrameSource> aheadSource;
    Position aheadSourceOf;
    int wheelRest = 0; // wheel turned by less than a notch so far
    // The way the operator went last: the next picture that way is decoded ahead.
    int imageStep = 1;
    int frameStep = 0;

    // The picture on screen stays until the next decoded one replaces it.
    Picture shown;
    // The picture decoded ahead of the operator (or of the cine loop), while it is
    // not yet on screen.
    Picture ahead;
    QFutureWatcher<Picture> decode;
    Position decoding;
    bool decodeRunning = false;
    bool takeAheadQueued = false;

    QTimer playback;
};

DicomViewer::DicomViewer(QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Focus from a click or a turn of the wheel, so that the keys page at once.
    setFocusPolicy(Qt::WheelFocus);
    connect(&images_, &ImageCollection::changed, this, &DicomViewer::collectionChanged);
    connect(&state_->decode, &QFutureWatcherBase::finished, this, &DicomViewer::frameDecoded);
    connect(&state_->playback, &QTimer::timeout, this, &DicomViewer::playNextFrame);
}

DicomViewer::~DicomViewer() = default;

void DicomViewer::SetListenFlag(bool listen) {
    state_->listenFlag = listen;
    RepaintViewer();
}

void DicomViewer::SetViewerActive(bool active) {
    state_->viewerActive = active;
    RepaintViewer();
}

void DicomViewer::SetArchiveConnected(bool connected) {
    state_->archiveConnected = connected;
    update();
}

void DicomViewer::RepaintViewer() {
    requestFrame();
    update();
}

// A Clear or a replaced image starts at image 1, frame 1 again; the first image of a
// reception is shown as image 1, frame 1.
void DicomViewer::collectionChanged() {
    State& state = *state_;
    const quint64 generation = images_.generation();
    if (generation != state.current.generation) {
        stopPlayback();
        state.source.reset(); // the images they copied are gone
        state.aheadSource.reset();
        state.ahead = Picture{};
        state.imageStep = 1;
        state.frameStep = 0;
        state.current = images_.Count() == 0 ? Position{generation, 0, 0} : Position{generation, 1, 1};
    } else if (state.current.image == 0 && images_.Count() > 0) {
        state.current = Position{generation, 1, 1};
    }
    requestFrame();
    if (showsProgress())
        repaintProgress();
    else
        update();
}

// The progress count is repainted a few times a second, not once per image: a repaint
// per image costs the GUI thread more than the image's transfer, and slows it down.
void DicomViewer::repaintProgress() {
    if (state_->progressRepaintPending)
        return;
    state_->progressRepaintPending = true;
    QTimer::singleShot(progressRepaintMs, this, [this] {
        state_->progressRepaintPending = false;
        update();
    });
}

// --- Paging -------------------------------------------------------------------------

const FrameSource& DicomViewer::currentSource() {
    State& state = *state_;
    const Position image{state.current.generation, state.current.image, 0};
    if (!state.source || state.sourceOf != image) {
        if (state.aheadSource && state.aheadSourceOf == image) {
            std::swap(state.source, state.aheadSource);
            std::swap(state.sourceOf, state.aheadSourceOf);
        } else {
            state.source = std::make_shared<const FrameSource>(images_.GetImage(state.current.image));
            state.sourceOf = image;
        }
    }
    return *state.source;
}

// The copy of the pixels of another image than the current one, made while the
// operator looks at the current one, so that stepping to it copies nothing.
std::shared_ptr<const FrameSource> DicomViewer::sourceAhead(const Position& at) {
    State& state = *state_;
    const Position image{at.generation, at.image, 0};
    if (state.sourceOf == image)
        return state.source;
    if (!state.aheadSource || state.aheadSourceOf != image) {
        state.aheadSource = std::make_shared<const FrameSource>(images_.GetImage(at.image));
        state.aheadSourceOf = image;
    }
    return state.aheadSource;
}

// The next position the way the operator went (the loop's next frame while it
// plays); the current one where there is none.
DicomViewer::Position DicomViewer::positionAhead() const {
    const State& state = *state_;
    Position next = state.current;
    if (next.image == 0)
        return next;
    const int frames = frameCountOf(*images_.all()[static_cast<std::size_t>(next.image - 1)]);
    if (IsPlaying()) {
        next.frame = next.frame % frames + 1;
    } else if (state.frameStep != 0) {
        next.frame = std::clamp(next.frame + state.frameStep, 1, frames);
    } else {
        next.image = std::clamp(next.image + state.imageStep, 1, images_.Count());
        next.frame = next.image == state.current.image ? next.frame : 1;
    }
    return next;
}

void DicomViewer::stepImage(int delta) {
    if (images_.Count() == 0)
        return;
    const int image = std::clamp(state_->current.image + delta, 1, images_.Count());
    if (image == state_->current.image)
        return;
    stopPlayback();
    state_->imageStep = delta > 0 ? 1 : -1;
    state_->frameStep = 0;
    state_->current.image = image;
    state_->current.frame = 1;
    RepaintViewer();
}

void DicomViewer::stepFrame(int delta) {
    if (images_.Count() == 0)
        return;
    const int frame = std::clamp(state_->current.frame + delta, 1, currentSource().frameCount());
    if (frame == state_->current.frame)
        return;
    state_->frameStep = delta > 0 ? 1 : -1;
    state_->current.frame = frame;
    RepaintViewer();
}

void DicomViewer::togglePlayback() {
    if (IsPlaying()) {
        stopPlayback();
        return;
    }
    if (images_.Count() == 0 || currentSource().frameCount() < 2)
        return;
    const double perSecond = currentSource().framesPerSecond();
    state_->playback.start(std::max(1, static_cast<int>(std::lround(1000.0 / perSecond))));
}

void DicomViewer::stopPlayback() { state_->playback.stop(); }

// A decode slower than the rate skips frames rather than slowing the loop down:
// the next decode starts with whatever frame is due by then.
void DicomViewer::playNextFrame() {
    if (images_.Count() == 0) {
        stopPlayback();
        return;
    }
    state_->current.frame = state_->current.frame % currentSource().frameCount() + 1;
    RepaintViewer();
}

int DicomViewer::CurrentImage() const { return state_->current.image; }

int DicomViewer::CurrentFrame() const { return state_->current.frame; }

QString DicomViewer::Caption() const {
    const Position at = state_->current;
    if (at.image == 0)
        return {};
    const int frames = frameCountOf(*images_.all()[static_cast<std::size_t>(at.image - 1)]);
    return QStringLiteral("Bild %1 / %2 · Frame %3 / %4").arg(at.image).arg(images_.Count()).arg(at.frame).arg(frames);
}

bool DicomViewer::IsPlaying() const { return state_->playback.isActive(); }

bool DicomViewer::IsCurrentFrameShown() const {
    const Position at = state_->current;
    return at.image == 0 || (state_->shown.at == at && state_->shown.area == pictureArea());
}

bool DicomViewer::IsFrameAheadReady() const {
    const Position next = positionAhead();
    return next != state_->current && state_->ahead.at == next && state_->ahead.area == pictureArea();
}

QSize DicomViewer::pictureArea() const { return size() * devicePixelRatioF(); }

// --- Rendering -----------------------------------------------------------------------

// The current picture from the decode ahead when it is there, else from a decode of
// its own; with the current one on screen, the next one ahead is decoded.
void DicomViewer::requestFrame() {
    State& state = *state_;
    // While the reception text stands, nothing is decoded: the closing repaint asks.
    if (images_.Count() == 0 || showsProgress())
        return;
    if (!IsCurrentFrameShown() && state.ahead.at == state.current && state.ahead.area == pictureArea()) {
        queueTakeAhead();
        return;
    }
    if (state.decodeRunning)
        return;
    const bool currentShown = IsCurrentFrameShown();
    Position at = state.current;
    std::shared_ptr<const FrameSource> source;
    try {
        if (currentShown) {
            at = positionAhead();
            if (at == state.current || (state.ahead.at == at && state.ahead.area == pictureArea()))
                return;
            source = sourceAhead(at);
        } else {
            currentSource();
            source = state.source;
        }
    } catch (const std::exception&) {
        if (currentShown)
            return; // the image ahead shows its failure once the operator gets there
        state.shown = Picture{state.current, pictureArea(), RenderedFrame{}};
        state.shown.frame.failure = QStringLiteral("Das Bild kann nicht angezeigt werden.");
        return;
    }
    state.decoding = at;
    state.decodeRunning = true;
    // The worker owns a share of the copy, so a Clear meanwhile frees nothing it reads.
    state.decode.setFuture(QtConcurrent::run(
        [source, at, area = pictureArea(), ratio = devicePixelRatioF()] { return decodePicture(*source, at, area, ratio); }));
}

// Shown on the next pass of the event loop rather than within the step, as a decoded
// frame is: the step itself returns at once, and the caption and the picture are
// painted together.
void DicomViewer::queueTakeAhead() {
    if (state_->takeAheadQueued)
        return;
    state_->takeAheadQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        State& state = *state_;
        state.takeAheadQueued = false;
        if (state.ahead.at == state.current && state.ahead.area == pictureArea() && !IsCurrentFrameShown()) {
            state.shown = std::move(state.ahead);
            state.ahead = Picture{};
            update();
        }
        requestFrame();
    }, Qt::QueuedConnection);
}

void DicomViewer::frameDecoded() {
    State& state = *state_;
    state.decodeRunning = false;
    Picture picture = state.decode.result();
    // A frame the operator has paged past still replaces an older picture, never
    // the current one (paging back to the frame on screen while a decode runs).
    if (picture.at.generation == images_.generation()) {
        if (!IsCurrentFrameShown()) {
            if (picture.at != state.current)
                state.ahead = picture; // may be the way back
            state.shown = std::move(picture);
            update();
        } else {
            state.ahead = std::move(picture);
        }
    }
    requestFrame(); // the operator may have stepped on meanwhile
}

// --- Display -------------------------------------------------------------------------

// From the start of a reception until its close is delivered, images that already
// arrived may still be on their way to the GUI thread.
bool DicomViewer::showsProgress() const { return state_->listenFlag && !state_->viewerActive; }

QString DicomViewer::ShownText() const {
    if (showsProgress())
        return state_->archiveConnected ? QStringLiteral("Empfange Bilder … %1").arg(images_.Count())
                                           : QStringLiteral("Warte auf die Bilder des Archivs …");
    if (images_.Count() == 0 || state_->shown.at.generation != images_.generation())
        return {};
    return state_->shown.frame.failure;
}

QFont DicomViewer::captionFont() { return tahomaFont(8); }

QRect DicomViewer::CaptionArea() const {
    const QString caption = Caption();
    if (caption.isEmpty() || showsProgress())
        return {};
    const QRect box = QFontMetrics(captionFont(), this).boundingRect(caption).adjusted(-4, -2, 4, 2);
    return {QPoint(4, height() - box.height() - 4), box.size()};
}

// In the lower left corner, over the picture, on a dark band so that it reads on white.
void DicomViewer::paintCaption(QPainter& painter) const {
    const QRect area = CaptionArea();
    if (area.isEmpty())
        return;
    painter.fillRect(area, QColor(0, 0, 0, 160));
    painter.setFont(captionFont());
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, Caption());
}

// Centred; a picture made for the present size is copied as it is, one made for
// another size (the viewer was resized meanwhile) is scaled until its new one comes.
void DicomViewer::paintPicture(QPainter& painter, const Picture& picture) const {
    const RenderedFrame& frame = picture.frame;
    if (picture.area == pictureArea() && frame.pixels.size() == fittedSize(frame, pictureArea())) {
        const QSizeF shown = frame.pixels.deviceIndependentSize();
        painter.drawImage(QPointF(std::round((width() - shown.width()) / 2.0), std::round((height() - shown.height()) / 2.0)),
                          frame.pixels);
        return;
    }
    QSizeF shown(frame.pixels.width(), frame.pixels.height() * frame.pixelAspect);
    shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame.pixels);
}

void DicomViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    RepaintViewer(); // a picture for the new size
}

void DicomViewer::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QString text = ShownText();
    if (!text.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
    } else if (images_.Count() > 0 && state_->shown.at.generation == images_.generation() &&
               !state_->shown.frame.pixels.isNull()) {
        paintPicture(painter, state_->shown);
    }
    paintCaption(painter);
}

// --- Operator input ------------------------------------------------------------------

void DicomViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        stepImage(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        stepImage(+1);
        break;
    case Qt::Key_PageUp:
        stepFrame(-1);
        break;
    case Qt::Key_PageDown:
        stepFrame(+1);
        break;
    case Qt::Key_Space:
        togglePlayback();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Turning the wheel towards the operator goes forward; a wheel that turns in small
// steps (a touchpad) pages once per notch's worth. Some platforms turn a wheel with
// Shift held into a horizontal one.
void DicomViewer::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    state_->wheelRest += angle.y() != 0 ? angle.y() : angle.x();
    const int steps = state_->wheelRest / wheelNotch;
    state_->wheelRest -= steps * wheelNotch;
    if (steps != 0) {
        if (event->modifiers() & Qt::ShiftModifier)
            stepFrame(-steps);
        else
            stepImage(-steps);
    }
    event->accept();
}

} // namespace morvane
