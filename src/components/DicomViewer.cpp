#include "components/DicomViewer.h"
#include "components/DicomTimeouts.h"
#include "components/ImageRendering.h"
#include "components/StorageListener.h"

#include <QMetaObject>
#include <QPainter>
#include <QTimer>

#include <atomic>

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
} // namespace

struct DicomViewer::State {
    std::unique_ptr<StorageListener> listener;
    // Each StartListening begins a new session; events of an earlier listener that
    // are still queued belong to another retrieval and are dropped.
    quint64 session = 0;
    std::atomic<bool> receivedAssociation{false};
    std::chrono::milliseconds associationWait{std::chrono::seconds(DicomTimeouts::IncomingAssociationSeconds)};
    bool listenFlag = false;
    bool viewerActive = true;
    bool progressRepaintPending = false;

    // Image 1 as last rendered: rendering happens once per new first image.
    quint64 renderedGeneration = 0;
    const Image* renderedImage = nullptr;
    RenderedFrame rendered;
};

DicomViewer::DicomViewer(QWidget* parent) : QWidget(parent), state_(std::make_unique<State>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

DicomViewer::~DicomViewer() { stopListener(); }

void DicomViewer::SetListenFlag(bool listen) {
    state_->listenFlag = listen;
    update();
}

void DicomViewer::StartListening(int port, const QString& calledAET, const QString& studyInstanceUID) {
    stopListener();
    if (studyInstanceUID.trimmed().isEmpty())
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: keine Studie angegeben.").arg(port));
    const quint64 session = ++state_->session;
    state_->receivedAssociation = false;

    StorageListener::Handlers handlers;
    handlers.associationAccepted = [state = state_.get()] { state->receivedAssociation = true; };
    // The listener thread only posts; the GUI thread does the rest, in arrival order.
    handlers.imageReceived = [this, session](Image image) {
        auto arrived = std::make_shared<Image>(std::move(image));
        QMetaObject::invokeMethod(
            this, [this, session, arrived] { acceptImage(session, std::move(*arrived)); }, Qt::QueuedConnection);
    };
    handlers.finished = [this, session] {
        QMetaObject::invokeMethod(this, [this, session] { closeAssociation(session); }, Qt::QueuedConnection);
    };
    const StorageListener::Rules rules{port, calledAET, studyInstanceUID, state_->associationWait};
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

bool DicomViewer::IsListening() const { return state_->listener && state_->listener->isRunning(); }

void DicomViewer::SetAssociationWait(std::chrono::milliseconds wait) { state_->associationWait = wait; }

bool DicomViewer::HasReceivedAssociation() const { return state_->receivedAssociation.load(); }

void DicomViewer::SetViewerActive(bool active) {
    state_->viewerActive = active;
    update();
}

void DicomViewer::RepaintViewer() { update(); }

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

// --- Display -------------------------------------------------------------------------

// From StartListening until the close is delivered (or StopListening), images that
// already arrived may still be on their way to the GUI thread.
bool DicomViewer::showsProgress() const { return state_->listenFlag && !state_->viewerActive; }

const RenderedFrame& DicomViewer::firstFrame() const {
    const Image* first = images_.all().front();
    if (state_->renderedImage != first || state_->renderedGeneration != images_.generation()) {
        try {
            state_->rendered = renderFirstFrame(*first);
        } catch (const std::exception&) {
            state_->rendered = RenderedFrame{};
            state_->rendered.failure = QStringLiteral("Das Bild kann nicht angezeigt werden.");
        }
        state_->renderedImage = first;
        state_->renderedGeneration = images_.generation();
    }
    return state_->rendered;
}

QString DicomViewer::ShownText() const {
    if (showsProgress())
        return state_->receivedAssociation ? QStringLiteral("Empfange Bilder … %1").arg(images_.Count())
                                           : QStringLiteral("Warte auf die Bilder des Archivs …");
    if (images_.Count() == 0)
        return {};
    return firstFrame().failure;
}

void DicomViewer::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QString text = ShownText();
    if (!text.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text);
        return;
    }
    if (images_.Count() == 0)
        return;
    const RenderedFrame& frame = firstFrame();
    QSizeF shown(frame.pixels.width(), frame.pixels.height() * frame.pixelAspect);
    shown.scale(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame.pixels);
}

} // namespace morvane
