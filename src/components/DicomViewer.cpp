#include "components/DicomViewer.h"
#include "components/DicomTimeouts.h"
#include "components/ImageRendering.h"
#include "components/StorageListener.h"

#include "components/Fonts.h"

#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace morvane {

// --- ImageCollection -----------------------------------------------------------------

Image& ImageCollection::GetImage(int index) {
    if (index < 1 || index > Count())
        throw MorvaneError(ErrorNumber::NoImage,
                           Count() == 0 ? QStringLiteral("Es ist kein empfangenes Bild vorhanden.")
                                        : QStringLiteral("Es gibt kein empfangenes Bild Nr. %1 (%2 Bilder empfangen).")
                                              .arg(index)
                                              .arg(Count()));
    return *images_[static_cast<std::size_t>(index - 1)];
}

void ImageCollection::replace(int index, std::unique_ptr<Image> image) {
    GetImage(index); // the range check
    images_[static_cast<std::size_t>(index - 1)] = std::move(image);
    ++generation_; // what was rendered of the old image is stale
}

std::vector<Image*> ImageCollection::all() const {
    std::vector<Image*> images;
    images.reserve(images_.size());
    for (const auto& image : images_)
        images.push_back(image.get());
    return images;
}

// --- DicomViewer ---------------------------------------------------------------------

namespace {

constexpr int progressRepaintMs = 100;
constexpr int wheelNotch = 120; // angle delta of one wheel step, in eighths of a degree

} // namespace

struct DicomViewer::State {
    std::unique_ptr<StorageListener> listener;
    // Each StartListening begins a new session; events of an earlier listener that
    // are still queued belong to another retrieval and are dropped.
    quint64 session = 0;
    std::atomic<bool> receivedAssociation{false};
    mutable std::mutex spoolFailureLock; // written on the listener thread
    QString spoolFailure;
    std::chrono::milliseconds associationWait{std::chrono::seconds(DicomTimeouts::IncomingAssociationSeconds)};
    bool listenFlag = false;
    bool viewerActive = true;
    bool progressRepaintPending = false;

    // Where the operator is, and the copy of that image's pixels the worker decodes.
    Position current;
    std::shared_ptr<const FrameSource> source;
    Position sourceOf; // generation and image of `source`
    int wheelRest = 0; // wheel turned by less than a notch so far

    // The picture on screen stays until the next decoded one replaces it.
    Position shownAt;
    RenderedFrame shown;
    QFutureWatcher<RenderedFrame> decode;
    Position decoding;
    bool decodeRunning = false;

    QTimer playback;
};

DicomViewer::DicomViewer(QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Focus from a click or a turn of the wheel, so that the keys page at once.
    setFocusPolicy(Qt::WheelFocus);
    connect(&state_->decode, &QFutureWatcherBase::finished, this, &DicomViewer::frameDecoded);
    connect(&state_->playback, &QTimer::timeout, this, &DicomViewer::playNextFrame);
}

DicomViewer::~DicomViewer() { stopListener(); }

void DicomViewer::SetListenFlag(bool listen) {
    state_->listenFlag = listen;
    update();
}

void DicomViewer::StartListening(int port, const QString& calledAET, const QString& studyInstanceUID,
                                 const QString& spoolFolder, const QStringList& archiveHosts, const DicomTls& tls) {
    stopListener();
    if (studyInstanceUID.trimmed().isEmpty())
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: keine Studie angegeben.").arg(port));
    const quint64 session = ++state_->session;
    state_->receivedAssociation = false;
    {
        const std::lock_guard<std::mutex> lock(state_->spoolFailureLock);
        state_->spoolFailure.clear();
    }

    StorageListener::Handlers handlers;
    handlers.associationAccepted = [state = state_.get()] { state->receivedAssociation = true; };
    // The listener thread only posts; the GUI thread does the rest, in arrival order.
    handlers.imageReceived = [this, session](Image image) {
        auto arrived = std::make_shared<Image>(std::move(image));
        QMetaObject::invokeMethod(
            this, [this, session, arrived] { acceptImage(session, std::move(*arrived)); }, Qt::QueuedConnection);
    };
    handlers.spoolFailed = [state = state_.get()](const QString& why) {
        const std::lock_guard<std::mutex> lock(state->spoolFailureLock);
        if (state->spoolFailure.isEmpty())
            state->spoolFailure = why;
    };
    handlers.peerRefused = [this, session](const QString& peer) {
        QMetaObject::invokeMethod(
            this,
            [this, session, peer] {
                if (session == state_->session)
                    emit AssociationRefused(this, peer);
            },
            Qt::QueuedConnection);
    };
    handlers.finished = [this, session] {
        QMetaObject::invokeMethod(this, [this, session] { closeAssociation(session); }, Qt::QueuedConnection);
    };
    const StorageListener::Rules rules{port,         calledAET,  studyInstanceUID, archiveHosts,
                                       state_->associationWait, tls, spoolFolder};
    state_->listener = std::make_unique<StorageListener>(rules, std::move(handlers));
    update();
}

void DicomViewer::StopListening(int /*port*/) {
    stopListener();
    // Images the stopped listener queued before it ended belong to no retrieval now.
    ++state_->session;
    state_->listenFlag = false;
    update();
}

void DicomViewer::MoveEnded() {
    if (state_->listener)
        state_->listener->moveEnded();
}

bool DicomViewer::IsListening() const { return state_->listener && state_->listener->isRunning(); }

void DicomViewer::SetAssociationWait(std::chrono::milliseconds wait) { state_->associationWait = wait; }

bool DicomViewer::HasReceivedAssociation() const { return state_->receivedAssociation.load(); }

QString DicomViewer::SpoolFailure() const {
    // An image is read back from its file after the archive heard it was kept: the
    // last one may still be on its way when the C-MOVE has ended.
    constexpr std::chrono::seconds readBackBound{10};
    if (state_->listener && !state_->listener->settle(readBackBound))
        return QStringLiteral("Ein empfangenes Bild wurde nicht innerhalb von %1 Sekunden aus dem Spool-Ordner gelesen.")
            .arg(readBackBound.count());
    const std::lock_guard<std::mutex> lock(state_->spoolFailureLock);
    return state_->spoolFailure;
}

void DicomViewer::SetViewerActive(bool active) {
    state_->viewerActive = active;
    update();
}

void DicomViewer::RepaintViewer() {
    requestFrame();
    update();
}

void DicomViewer::stopListener() {
    if (!state_->listener)
        return;
    state_->listener->stop();
    state_->listener.reset();
}

void DicomViewer::acceptImage(quint64 session, Image image) {
    if (session != state_->session)
        return;
    images_.append(std::make_unique<Image>(std::move(image)));
    const int index = images_.Count();
    repaintAfterArrival();
    emit ImageReceivedAsync(this, &images_.GetImage(index), index);
}

// The progress count is repainted a few times a second, not once per image: a repaint
// per image costs the GUI thread more than the image's transfer, and slows it down.
void DicomViewer::repaintAfterArrival() {
    if (!showsProgress()) {
        update();
        return;
    }
    if (state_->progressRepaintPending)
        return;
    state_->progressRepaintPending = true;
    QTimer::singleShot(progressRepaintMs, this, [this] {
        state_->progressRepaintPending = false;
        update();
    });
}

void DicomViewer::closeAssociation(quint64 session) {
    if (session != state_->session)
        return;
    stopListener(); // its thread has ended: this only joins it
    state_->listenFlag = false;
    update();
    emit AssociationClosed(this);
}

// --- Paging -------------------------------------------------------------------------

void DicomViewer::followCollection() {
    State& state = *state_;
    const Position at = position();
    if (at == state.current)
        return;
    stopPlayback();
    if (at.generation != state.current.generation)
        state.source.reset(); // the images it copied are gone
    state.current = at;
}

const FrameSource& DicomViewer::currentSource() {
    State& state = *state_;
    const Position image{state.current.generation, state.current.image, 0};
    if (!state.source || state.sourceOf != image) {
        state.source = std::make_shared<const FrameSource>(images_.GetImage(state.current.image));
        state.sourceOf = image;
    }
    return *state.source;
}

void DicomViewer::stepImage(int delta) {
    followCollection();
    if (images_.Count() == 0)
        return;
    const int image = std::clamp(state_->current.image + delta, 1, images_.Count());
    if (image == state_->current.image)
        return;
    stopPlayback();
    state_->current.image = image;
    state_->current.frame = 1;
    RepaintViewer();
}

void DicomViewer::stepFrame(int delta) {
    followCollection();
    if (images_.Count() == 0)
        return;
    const int frame = std::clamp(state_->current.frame + delta, 1, currentSource().frameCount());
    if (frame == state_->current.frame)
        return;
    state_->current.frame = frame;
    RepaintViewer();
}

void DicomViewer::togglePlayback() {
    if (IsPlaying()) {
        stopPlayback();
        return;
    }
    followCollection();
    if (images_.Count() == 0 || currentSource().frameCount() < 2)
        return;
    const double perSecond = currentSource().framesPerSecond();
    state_->playback.start(std::max(1, static_cast<int>(std::lround(1000.0 / perSecond))));
}

void DicomViewer::stopPlayback() { state_->playback.stop(); }

// A decode slower than the rate skips frames rather than slowing the loop down:
// the next decode starts with whatever frame is due by then.
void DicomViewer::playNextFrame() {
    followCollection();
    if (images_.Count() == 0) {
        stopPlayback();
        return;
    }
    state_->current.frame = state_->current.frame % currentSource().frameCount() + 1;
    RepaintViewer();
}

// Before the first paint after a Clear or the first image, the position is not yet
// followed up: it is image 1, frame 1 then.
DicomViewer::Position DicomViewer::position() const {
    if (images_.Count() == 0)
        return Position{images_.generation(), 0, 0};
    if (state_->current.generation != images_.generation() || state_->current.image == 0)
        return Position{images_.generation(), 1, 1};
    return state_->current;
}

int DicomViewer::CurrentImage() const { return position().image; }

int DicomViewer::CurrentFrame() const { return position().frame; }

QString DicomViewer::Caption() const {
    const Position at = position();
    if (at.image == 0)
        return {};
    const int frames = frameCountOf(*images_.all()[static_cast<std::size_t>(at.image - 1)]);
    return QStringLiteral("Bild %1 / %2 · Frame %3 / %4").arg(at.image).arg(images_.Count()).arg(at.frame).arg(frames);
}

bool DicomViewer::IsPlaying() const { return state_->playback.isActive(); }

bool DicomViewer::IsCurrentFrameShown() const {
    const Position at = position();
    return at.image == 0 || state_->shownAt == at;
}

// --- Rendering -----------------------------------------------------------------------

void DicomViewer::requestFrame() {
    followCollection();
    State& state = *state_;
    // While the reception text stands, nothing is decoded: the closing repaint asks.
    if (images_.Count() == 0 || showsProgress() || state.decodeRunning || state.shownAt == state.current)
        return;
    std::shared_ptr<const FrameSource> source;
    try {
        currentSource();
        source = state.source;
    } catch (const std::exception&) {
        state.shown = RenderedFrame{};
        state.shown.failure = QStringLiteral("Das Bild kann nicht angezeigt werden.");
        state.shownAt = state.current;
        return;
    }
    state.decoding = state.current;
    state.decodeRunning = true;
    // The worker owns a share of the copy, so a Clear meanwhile frees nothing it reads.
    state.decode.setFuture(QtConcurrent::run([source, frame = state.current.frame] { return source->render(frame); }));
}

void DicomViewer::frameDecoded() {
    State& state = *state_;
    state.decodeRunning = false;
    // A frame the operator has paged past still replaces an older picture, never
    // the current one (paging back to the frame on screen while a decode runs).
    const bool stillNeeded = state.decoding.generation == images_.generation() && state.shownAt != position();
    if (stillNeeded) {
        state.shown = state.decode.result();
        state.shownAt = state.decoding;
        update();
    }
    requestFrame(); // the operator may have stepped on meanwhile
}

// --- Display -------------------------------------------------------------------------

// From StartListening until the close is delivered (or StopListening), images that
// already arrived may still be on their way to the GUI thread.
bool DicomViewer::showsProgress() const { return state_->listenFlag && !state_->viewerActive; }

QString DicomViewer::ShownText() const {
    if (showsProgress())
        return state_->receivedAssociation ? QStringLiteral("Empfange Bilder … %1").arg(images_.Count())
                                           : QStringLiteral("Warte auf die Bilder des Archivs …");
    if (images_.Count() == 0 || state_->shownAt.generation != images_.generation())
        return {};
    return state_->shown.failure;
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

void DicomViewer::paintEvent(QPaintEvent* /*event*/) {
    requestFrame();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QString text = ShownText();
    if (!text.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
    } else if (images_.Count() > 0 && state_->shownAt.generation == images_.generation() && !state_->shown.pixels.isNull()) {
        const RenderedFrame& frame = state_->shown;
        QSizeF shown(frame.pixels.width(), frame.pixels.height() * frame.pixelAspect);
        shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0), shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame.pixels);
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
