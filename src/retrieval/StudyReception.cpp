/*
 * Runs one storage listener per retrieval and turns the callbacks from its threads into work on
 * the GUI thread. Each StartListening stamps its handlers with a new session number. The queued
 * calls compare that number with the current one, so events from a stopped or replaced listener
 * are dropped. Atomics and a mutex-guarded failure text carry what the listener threads record to
 * the getters and to WaitForSpool.
 */
#include "retrieval/StudyReception.h"
#include "dicom/Image.h"
#include "log/MorvaneError.h"
#include "net/DicomTimeouts.h"
#include "net/StorageListener.h"
#include "widgets/DicomViewer.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

namespace morvane {

struct StudyReception::State {
    std::unique_ptr<StorageListener> listener;
    // Each StartListening begins a new session; events of an earlier listener that
    // are still queued belong to another retrieval and are dropped.
    quint64 session = 0;
    std::atomic<bool> receivedAssociation{false};
    std::atomic<int> imagesKept{0};
    std::mutex spoolFailureLock; // written on the listener's threads
    QString spoolFailure;
    std::chrono::milliseconds associationWait{std::chrono::seconds(DicomTimeouts::IncomingAssociationSeconds)};
};

StudyReception::StudyReception(DicomViewer& viewer, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>()), viewer_(viewer) {}

StudyReception::~StudyReception() { stopListener(); }

void StudyReception::StartListening(int port, const QString& calledAET, const QString& studyInstanceUID,
                                    const QString& spoolFolder, const QStringList& archiveHosts, const DicomTls& tls) {
    stopListener();
    if (studyInstanceUID.trimmed().isEmpty())
        throw MorvaneError(ErrorNumber::ListenFailed,
                           QStringLiteral("Auf Port %1 kann nicht auf Bilder gewartet werden: keine Studie angegeben.").arg(port));
    // The number is incremented before the handlers capture it, so no earlier listener holds it.
    // StopListening also increments it, so a queued event matches only while its own listener is
    // current.
    const quint64 session = ++state_->session;
    state_->receivedAssociation = false;
    state_->imagesKept = 0;
    {
        const std::lock_guard<std::mutex> lock(state_->spoolFailureLock);
        state_->spoolFailure.clear();
    }
    // The archive shows as unconnected until this session's first association is accepted.
    viewer_.SetArchiveConnected(false);

    // Every handler runs on a listener thread: it records or posts, nothing more.
    StorageListener::Handlers handlers;
    handlers.associationAccepted = [this, session] {
        state_->receivedAssociation = true;
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                if (session == state_->session)
                    viewer_.SetArchiveConnected(true);
            },
            Qt::QueuedConnection);
    };
    handlers.imageReceived = [this, session](Image image) {
        // The count rises on the listener thread at once, so it includes images whose hand-over is
        // still queued.
        ++state_->imagesKept;
        // The queued call moves the image out of this shared pointer on the GUI thread.
        auto arrived = std::make_shared<Image>(std::move(image));
        QMetaObject::invokeMethod(
            this, [this, session, arrived] { acceptImage(session, std::move(*arrived)); }, Qt::QueuedConnection);
    };
    // This handler captures the state and no session. Only the first failure text since the last
    // StartListening is kept, and later ones are ignored.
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
    // Stopping the listener and emitting the close both happen on the GUI thread, in
    // closeAssociation.
    handlers.finished = [this, session] {
        QMetaObject::invokeMethod(this, [this, session] { closeAssociation(session); }, Qt::QueuedConnection);
    };
    const StorageListener::Rules rules{port,         calledAET,  studyInstanceUID, archiveHosts,
                                       state_->associationWait, tls, spoolFolder};
    state_->listener = std::make_unique<StorageListener>(rules, std::move(handlers));
}

void StudyReception::StopListening(int /*port*/) {
    stopListener();
    // Images the stopped listener queued before it ended belong to no retrieval now.
    ++state_->session;
    viewer_.SetListenFlag(false);
}

// With no listener, nothing is told and no AssociationClosed follows.
void StudyReception::MoveEnded() {
    if (state_->listener)
        state_->listener->moveEnded();
}

bool StudyReception::IsListening() const { return state_->listener && state_->listener->isRunning(); }

void StudyReception::SetAssociationWait(std::chrono::milliseconds wait) { state_->associationWait = wait; }

bool StudyReception::HasReceivedAssociation() const { return state_->receivedAssociation.load(); }

int StudyReception::ImagesKept() const { return state_->imagesKept.load(); }

QString StudyReception::WaitForSpool() {
    // An image is read back from its file after the archive heard it was kept: the
    // last one may still be on its way when the C-MOVE has ended.
    const std::chrono::seconds bound{DicomTimeouts::SpoolReadBackSeconds};
    // With no listener, only the recorded failure is returned. A settle that times out reports the
    // timeout instead of any recorded failure.
    if (state_->listener && !state_->listener->settle(bound))
        return QStringLiteral("Ein empfangenes Bild wurde nicht innerhalb von %1 Sekunden aus dem Spool-Ordner gelesen.")
            .arg(bound.count());
    const std::lock_guard<std::mutex> lock(state_->spoolFailureLock);
    return state_->spoolFailure;
}

// This does nothing when no listener exists, so it may be called repeatedly.
void StudyReception::stopListener() {
    if (!state_->listener)
        return;
    state_->listener->stop();
    state_->listener.reset();
}

// An image of a stale session is dropped. Otherwise its index is the new count: the third image
// appended gets index 3.
void StudyReception::acceptImage(quint64 session, Image image) {
    if (session != state_->session)
        return;
    ImageCollection& images = viewer_.GetImages();
    images.append(std::make_unique<Image>(std::move(image)));
    const int index = images.Count();
    emit ImageReceivedAsync(this, &images.GetImage(index), index);
}

// A stale finished event does nothing, so a listener started meanwhile is not stopped.
void StudyReception::closeAssociation(quint64 session) {
    if (session != state_->session)
        return;
    stopListener(); // its thread has ended: this only joins it
    viewer_.SetListenFlag(false);
    emit AssociationClosed(this);
}

} // namespace morvane
