#pragma once
// Inside components only: a guard in front of DCMTK's JPEG decoder. DCMTK 3.6.7 looks
// for the bit depth of a compressed frame by walking the JPEG markers before it
// decodes, and on a TEM marker (0xFF01) ahead of the frame header it never moves on:
// one malformed image from the network would hang the viewer or the send for good.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

namespace morvane {

// True when the data set holds JPEG-compressed pixel data (DCMTK's IJG decoder) with
// a fragment on which that marker walk would never end.
bool jpegDecoderWouldHang(DcmDataset& dataset);

} // namespace morvane
