#pragma once
// Inside dicom and net only: DCMTK's codecs are registered once per run, before the
// first image is decoded (viewer) or transcoded (sender).

namespace morvane {

// Registers the JPEG, JPEG-LS and RLE decoders and encoders (and, by linking this
// file, colour support for DicomImage); safe to call often and from any thread.
void registerDicomCodecs();

} // namespace morvane
