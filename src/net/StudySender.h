#pragma once
#include "log/Progress.h"
#include "net/DicomPeer.h"
#include "dicom/Image.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace morvane {

// Sends every image over one association, each in its own transfer syntax with an
// uncompressed fallback. Throws MorvaneError (StoreIncomplete) naming how many of
// how many were stored when the archive refused any image.
void sendImages(const std::vector<Image*>& images, const DicomPeer& archive, const Progress& progress = {});

// Part of a study to send from its files, each read only while it is sent, so memory
// does not grow with the study. `numbers` are the images' numbers in the study and
// `alreadyStored` the study's images an earlier attempt got stored: the report counts
// the whole study. `stored` hears, for each file in order, whether the archive took it.
struct FilesToSend {
    QStringList files;
    QList<int> numbers;
    int alreadyStored = 0;
    int studyTotal = 0;
    std::function<void(int index, bool stored)> stored;
    // Where set, makes the image to send from its file (a study corrected as it goes
    // out); the file still tells its SOP class and transfer syntax, which stay.
    std::function<Image(int index)> read;
};
void sendImageFiles(const FilesToSend& send, const DicomPeer& archive, const Progress& progress = {});

} // namespace morvane
