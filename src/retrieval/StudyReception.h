#pragma once
// The reception of one retrieval: the storage listener (net/StorageListener.h) for the
// archive's associations, and the hand-over of each received image to the GUI thread,
// where it is appended to the viewer's collection and announced, in arrival order.
// The listener's threads only post; everything else happens on the GUI thread.
#include "net/DicomTls.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace morvane {

class DicomViewer;
class Image;

class StudyReception : public QObject {
    Q_OBJECT
public:
    // Fills the viewer's collection and tells it how the reception stands.
    explicit StudyReception(DicomViewer& viewer, QObject* parent = nullptr);
    ~StudyReception() override;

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
    // How many images of the study were kept in the spool and handed on since
    // StartListening; complete once WaitForSpool has returned.
    int ImagesKept() const;
    // Blocks: waits, at most DicomTimeouts::SpoolReadBackSeconds, for the images the
    // listener is still reading back, then says why a received image could not be
    // written to the spool or read back from it since StartListening; empty when
    // every image was. Asked once the C-MOVE has ended.
    QString WaitForSpool();

signals:
    // On the GUI thread, in order of arrival; the image is already in the viewer's
    // collection, at the given 1-based index.
    void ImageReceivedAsync(QObject* sender, morvane::Image* image, int index);
    // After the last image of the association, its port already closed; also when
    // the archive did not connect within the wait.
    void AssociationClosed(QObject* sender);
    // A peer that was not let in, with its address and what it said it was.
    void AssociationRefused(QObject* sender, const QString& peer);

private:
    void acceptImage(quint64 session, Image image);
    void closeAssociation(quint64 session);
    void stopListener();

    struct State;
    std::unique_ptr<State> state_;
    DicomViewer& viewer_;
};

} // namespace morvane
