#pragma once
// The viewer: holds the received images, listens for the archive's association
// during a retrieval, and shows the first image (first frame) scaled to fit.
#include "components/Image.h"
#include "log/MorvaneError.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace morvane {

class StorageListener;

class ImageCollection {
public:
    int Count() const { return static_cast<int>(images_.size()); }
    Image& GetImage(int index); // from 1; throws MorvaneError (NoImage) out of range
    void Clear() { images_.clear(); }
    void append(std::unique_ptr<Image> image) { images_.push_back(std::move(image)); }
    std::vector<Image*> all() const;

private:
    std::vector<std::unique_ptr<Image>> images_;
};

class DicomViewer : public QWidget {
    Q_OBJECT
public:
    explicit DicomViewer(QWidget* parent = nullptr);
    ~DicomViewer() override;

    ImageCollection& GetImages() { return images_; }

    void SetListenFlag(bool listen);
    // Accepts one association on the port, called to calledAET, carrying instances
    // of the given study only. Throws MorvaneError (ListenFailed).
    void StartListening(int port, const QString& calledAET, const QString& studyInstanceUID);
    void StopListening(int port);
    bool IsListening() const;
    // Whether the archive opened an association since StartListening.
    bool HasReceivedAssociation() const;

    void SetViewerActive(bool active);
    void RepaintViewer();

signals:
    // On the GUI thread, in order of arrival; the image is already in GetImages().
    void ImageReceivedAsync(QObject* sender, morvane::Image* image, int index);
    // After the last image of the association.
    void AssociationClosed(QObject* sender);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct State;
    std::unique_ptr<State> state_;
    ImageCollection images_;
};

} // namespace morvane
