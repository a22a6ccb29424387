#pragma once
// Inside dicom and net only: guards in front of DCMTK 3.6.7's decoders, which one
// malformed image from the network would otherwise hang or bring down:
// - on a JPEG TEM marker (0xFF01) ahead of the frame header its walk for the bit
//   depth never moves on;
// - an RLE frame header naming a segment outside its fragment makes it read
//   wherever that offset points;
// - it allocates the whole frame from Rows, Columns, Samples per Pixel and Bits
//   Allocated, so a header naming 60000 x 60000 asks for gigabytes first.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QString>

namespace morvane {

// Why the data set's pixel data must not be decoded ("fehlerhafte JPEG-Daten", ...),
// or empty when decoding is safe.
QString reasonNotToDecode(DcmDataset& dataset);

} // namespace morvane
