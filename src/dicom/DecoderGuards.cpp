#include "dicom/DecoderGuards.h"
#include "dicom/HeldTransferSyntax.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <functional>

namespace morvane {

namespace {

// The transfer syntaxes that DCMTK decodes with its IJG JPEG codec.
bool decodedByIjgCodec(E_TransferSyntax xfer) {
    return (xfer >= EXS_JPEGProcess1 && xfer <= EXS_JPEGProcess29) || xfer == EXS_JPEGProcess14SV1;
}

Uint16 markerAt(const Uint8* data) { return static_cast<Uint16>((data[0] << 8) | data[1]); }

bool isFrameHeader(Uint16 marker) {
    return marker >= 0xffc0 && marker <= 0xffcf && marker != 0xffc4 && marker != 0xffc8 && marker != 0xffcc;
}

bool hasSegmentLength(Uint16 marker) {
    return marker == 0xffc4 || marker == 0xffcc || (marker >= 0xffda && marker <= 0xffdf) ||
           (marker >= 0xffe0 && marker <= 0xfffe);
}

// Walks the markers as DCMTK's bit-depth scan does, steps and stops alike, and tells
// whether that walk gets stuck.
bool walkGetsStuck(const Uint8* data, Uint32 length) {
    Uint32 offset = 0;
    while (offset + 4 < length) {
        const Uint16 marker = markerAt(data + offset);
        if (marker == 0xff01) // TEM: DCMTK stays on it
            return true;
        if (isFrameHeader(marker))
            return false; // the bit depth is found
        if (hasSegmentLength(marker))
            offset += static_cast<Uint32>(markerAt(data + offset + 2)) + 2;
        else if ((marker >= 0xffd0 && marker <= 0xffd9) || (marker >= 0xff03 && marker <= 0xffbf))
            offset += 2; // restart, start and end of image, reserved markers
        else if (marker == 0xffff)
            offset += 1; // fill byte
        else
            return false; // DCMTK gives up on the stream
    }
    return false;
}

DcmPixelSequence* compressedFragments(DcmDataset& dataset, E_TransferSyntax xfer) {
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || element == nullptr)
        return nullptr;
    auto* pixelData = dynamic_cast<DcmPixelData*>(element);
    DcmPixelSequence* fragments = nullptr;
    if (pixelData == nullptr || pixelData->getEncapsulatedRepresentation(xfer, nullptr, fragments).bad())
        return nullptr;
    return fragments;
}

Uint32 littleEndian32(const Uint8* data) {
    return static_cast<Uint32>(data[0]) | static_cast<Uint32>(data[1]) << 8 | static_cast<Uint32>(data[2]) << 16 |
           static_cast<Uint32>(data[3]) << 24;
}

// An RLE frame starts with a 64-byte header: the number of segments (1 to 15) and
// the offset of each, which must lie inside the fragment, in rising order.
bool rleHeaderFits(const Uint8* data, Uint32 length) {
    constexpr Uint32 headerBytes = 64;
    if (length < headerBytes)
        return false;
    const Uint32 segments = littleEndian32(data);
    if (segments < 1 || segments > 15)
        return false;
    Uint32 previous = headerBytes - 1;
    for (Uint32 i = 0; i < segments; ++i) {
        const Uint32 offset = littleEndian32(data + 4 + 4 * i);
        if (offset <= previous || offset >= length)
            return false;
        previous = offset;
    }
    return true;
}

// Whether check holds for any fragment that may begin a frame (item 0 is the offset
// table); a fragment whose bytes cannot be had counts as `unreadable`.
bool anyFragment(DcmPixelSequence& fragments, bool unreadable, const std::function<bool(const Uint8*, Uint32)>& check) {
    for (unsigned long i = 1; i < fragments.card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* data = nullptr;
        const bool readable = fragments.getItem(fragment, i).good() && fragment != nullptr &&
                              fragment->getUint8Array(data).good() && data != nullptr;
        if (readable ? check(data, fragment->getLength()) : unreadable)
            return true;
    }
    return false;
}

bool rleHeaderIsBroken(DcmDataset& dataset) {
    const E_TransferSyntax xfer = heldTransferSyntax(dataset);
    if (xfer != EXS_RLELossless)
        return false;
    DcmPixelSequence* fragments = compressedFragments(dataset, xfer);
    return fragments != nullptr &&
           anyFragment(*fragments, true, [](const Uint8* data, Uint32 length) { return !rleHeaderFits(data, length); });
}

bool frameTooLargeToDecode(DcmDataset& dataset) {
    constexpr Uint64 largestFrameBytes = Uint64{512} * 1024 * 1024;
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 8;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    const Uint64 bytes = Uint64{rows} * columns * samples * ((Uint64{bitsAllocated} + 7) / 8);
    return bytes > largestFrameBytes;
}

bool jpegDecoderWouldHang(DcmDataset& dataset) {
    const E_TransferSyntax xfer = heldTransferSyntax(dataset);
    if (!decodedByIjgCodec(xfer))
        return false;
    DcmPixelSequence* fragments = compressedFragments(dataset, xfer);
    return fragments != nullptr && anyFragment(*fragments, false, walkGetsStuck);
}

} // namespace

QString reasonNotToDecode(DcmDataset& dataset) {
    if (jpegDecoderWouldHang(dataset))
        return QStringLiteral("fehlerhafte JPEG-Daten");
    if (frameTooLargeToDecode(dataset))
        return QStringLiteral("Bildgröße im Kopf unplausibel");
    if (rleHeaderIsBroken(dataset))
        return QStringLiteral("fehlerhafte RLE-Daten");
    return {};
}

} // namespace morvane
