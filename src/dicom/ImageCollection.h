#pragma once
// The images of one retrieval, numbered from 1 in the order of arrival. It lives on
// the GUI thread and announces every change, so whatever shows it follows at once.
#include "dicom/Image.h"

#include <QObject>
#include <memory>
#include <vector>

namespace morvane {

class ImageCollection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int Count() const { return static_cast<int>(images_.size()); }
    Image& GetImage(int index); // from 1; throws MorvaneError (NoImage) out of range
    void Clear();
    void append(std::unique_ptr<Image> image);
    // Puts another image in place of image `index` (from 1), e.g. its corrected copy.
    void replace(int index, std::unique_ptr<Image> image);
    // Puts the images in place of the first ones, one change for them all.
    void replaceFirst(std::vector<std::unique_ptr<Image>> images);
    std::vector<Image*> all() const;
    // Changes with every Clear and replace: image 1 of one generation is always the
    // same image, so what was rendered of it stays valid.
    quint64 generation() const { return generation_; }

signals:
    void changed();

private:
    std::vector<std::unique_ptr<Image>> images_;
    quint64 generation_ = 0;
};

} // namespace morvane
