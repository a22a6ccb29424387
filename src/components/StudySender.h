#pragma once
#include "components/GuardedWait.h"
#include "components/DicomPeer.h"
#include "components/Image.h"

#include <vector>

namespace morvane {

// Sends every image over one association, each in its own transfer syntax with an
// uncompressed fallback. Throws MorvaneError (StoreIncomplete) naming how many of
// how many were stored when the archive refused any image.
void sendImages(const std::vector<Image*>& images, const DicomPeer& archive, const Progress& progress = {});

} // namespace morvane
