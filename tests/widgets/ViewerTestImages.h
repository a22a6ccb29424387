#pragma once
// The viewer's test pictures under the names they had before they joined the one
// image builder, fixtures/StudyFactory.h; kept for the files that still use them.
#include "fixtures/StudyFactory.h"

namespace morvane::test {

inline Image makePictureImage(const PictureSpec& spec) { return StudyFactory::makePictureImage(spec); }
inline QString writePicture(const PictureSpec& spec, const QString& folder) {
    return StudyFactory::writePicture(spec, folder);
}

} // namespace morvane::test
