/*
 * Owns the images of one retrieval in arrival order, addressed from 1, and emits changed after
 * every mutation. GetImage is the single range check: replace and replaceFirst call it first, so a
 * bad index throws before anything moves. generation goes up on Clear, replace and replaceFirst
 * but not on append, since appending leaves earlier positions holding the same images.
 */
#include "dicom/ImageCollection.h"
#include "log/MorvaneError.h"

#include <algorithm>

namespace morvane {

Image& ImageCollection::GetImage(int index) {
    if (index < 1 || index > Count())
        throw MorvaneError(ErrorNumber::NoImage,
                           Count() == 0 ? QStringLiteral("Es ist kein empfangenes Bild vorhanden.")
                                        : QStringLiteral("Es gibt kein empfangenes Bild Nr. %1 (%2 Bilder empfangen).")
                                              .arg(index)
                                              .arg(Count()));
    return *images_[static_cast<std::size_t>(index - 1)];
}

void ImageCollection::Clear() {
    images_.clear();
    ++generation_;
    emit changed();
}

void ImageCollection::append(std::unique_ptr<Image> image) {
    images_.push_back(std::move(image));
    emit changed();
}

void ImageCollection::replace(int index, std::unique_ptr<Image> image) {
    GetImage(index); // the range check
    images_[static_cast<std::size_t>(index - 1)] = std::move(image);
    ++generation_;
    emit changed();
}

void ImageCollection::replaceFirst(std::vector<std::unique_ptr<Image>> images) {
    // Only asking for more images than are held needs the check: with 3 held and 4 given,
    // GetImage(4) throws NoImage before any move.
    if (images.size() > images_.size())
        GetImage(static_cast<int>(images.size())); // the range check
    // The first images.size() slots are overwritten and the images they held are destroyed. An
    // empty vector changes nothing but still advances generation and signals.
    std::move(images.begin(), images.end(), images_.begin());
    ++generation_;
    emit changed();
}

std::vector<Image*> ImageCollection::all() const {
    std::vector<Image*> images;
    images.reserve(images_.size());
    for (const auto& image : images_)
        images.push_back(image.get());
    return images;
}

} // namespace morvane
