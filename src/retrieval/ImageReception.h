#pragma once
#include "retrieval/Retrieval.h"
#include "retrieval/StudyFields.h"

namespace morvane {
class DicomViewer;
class Image;

// dcmViewer_ImageReceivedAsync: debug lines and FillFields from the new image. Throws MorvaneError.
void ReceiveImage(Image& image, const StudyFields& fields);

// dcmViewer_AssociationClosed: stop listening, fill the fields from image 1. Throws MorvaneError.
void CloseReception(DicomViewer& viewer, Retrieval& retrieval, const StudyFields& fields);

// Copies image data into the fields; reports its own failures under "FillFields".
void FillFields(Image& image, const StudyFields& fields);

} // namespace morvane
