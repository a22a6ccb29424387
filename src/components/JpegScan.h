#pragma once
// Inside components only: a guard in front of DCMTK's JPEG decoder. DCMTK 3.6.7 looks
// for the bit depth of a compressed frame by walking the JPEG markers before it
// decodes, and on a TEM marker (0xFF01) ahead of the frame header it never moves on:
// one malformed image from the network would hang the viewer or the send for good.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcpixseq.h>

namespace morvane {

// True when the data set holds JPEG-compressed pixel data (DCMTK's IJG decoder) with
// a fragment on which that marker walk would never end.
bool jpegDecoderWouldHang(DcmDataset& dataset);

// True when the data set holds RLE pixel data whose frame header names a segment
// outside its fragment: DCMTK 3.6.7's RLE decoder reads wherever such an offset points
// and brings the program down.
bool rleHeaderIsBroken(DcmDataset& dataset);

// True when one decoded frame would need more memory than any image this program
// shows may take: DCMTK's decoders allocate the whole frame from the header's Rows,
// Columns, Samples per Pixel and Bits Allocated, so a header naming 60000 x 60000
// asks for gigabytes before a single byte is decoded.
bool frameTooLargeToDecode(DcmDataset& dataset);

// The encapsulated fragments of the pixel data in the given transfer syntax, if any.
DcmPixelSequence* compressedFragments(DcmDataset& dataset, E_TransferSyntax xfer);

} // namespace morvane
