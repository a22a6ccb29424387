#pragma once
// Small ultrasound images for the viewer's tests, made with DCMTK: a chosen colour
// model, size, pixel spacing, window, number of frames and frame rate, optionally JPEG
// baseline.
// The pixel values are chosen so that every rendered pixel is brighter than black.
#include "dicom/DicomCodecs.h"
#include "dicom/Image.h"
#include "dicom/ImageImpl.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmjpeg/djrploss.h>

#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace morvane::test {

struct Rgb {
    std::uint8_t r, g, b;
};

inline constexpr Rgb red{200, 30, 30};
inline constexpr Rgb green{30, 200, 30};
inline constexpr Rgb blue{30, 30, 200};

struct PictureSpec {
    QString photometric = QStringLiteral("MONOCHROME2"); // or RGB, YBR_FULL, YBR_FULL_422
    int columns = 64;
    int rows = 32;
    std::vector<Rgb> frameColours = {red}; // colour images: one uniform colour per frame
    bool window = true;                    // grey images: a window of their own
    QString pixelSpacing;                  // "row\column" in mm; empty: none
    bool jpegBaseline = false;
    bool pixelData = true;
    QString frameTime; // Frame Time (0018,1063) in ms; empty: none
    QString cineRate;  // Cine Rate (0018,0040) in frames per second; empty: none
    QString studyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1143.7001");
    QString sopInstanceUID = QStringLiteral("1.2.826.0.1.3680043.2.1143.7001.1.1");
};

namespace detail {

inline void check(const OFCondition& condition, const char* what) {
    if (condition.bad())
        throw std::runtime_error(std::string("test image: ") + what + ": " + condition.text());
}

inline void putText(DcmDataset& dataset, const DcmTagKey& key, const QString& value) {
    check(dataset.putAndInsertString(key, value.toUtf8().constData()), "put value");
}

inline void putNumber(DcmDataset& dataset, const DcmTagKey& key, int value) {
    check(dataset.putAndInsertUint16(key, static_cast<Uint16>(value)), "put number");
}

// A horizontal ramp from 1000 to 2000; the window 1500/4000 maps it into the middle
// grey values, the full range maps it from black to white.
inline std::vector<Uint16> greyRamp(const PictureSpec& recipe) {
    std::vector<Uint16> values;
    for (int y = 0; y < recipe.rows; ++y)
        for (int x = 0; x < recipe.columns; ++x)
            values.push_back(static_cast<Uint16>(1000 + x * 1000 / (recipe.columns - 1)));
    return values;
}

inline std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); }

inline std::vector<Uint8> colourFrames(const PictureSpec& recipe) {
    std::vector<Uint8> bytes;
    for (const Rgb c : recipe.frameColours) {
        const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        const double cb = 128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b;
        const double cr = 128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b;
        const int pixels = recipe.columns * recipe.rows;
        if (recipe.photometric == QLatin1String("YBR_FULL_422")) {
            for (int i = 0; i < pixels / 2; ++i) // Y Y Cb Cr for each pair of pixels
                bytes.insert(bytes.end(), {clampByte(y), clampByte(y), clampByte(cb), clampByte(cr)});
        } else if (recipe.photometric == QLatin1String("YBR_FULL")) {
            for (int i = 0; i < pixels; ++i)
                bytes.insert(bytes.end(), {clampByte(y), clampByte(cb), clampByte(cr)});
        } else {
            for (int i = 0; i < pixels; ++i)
                bytes.insert(bytes.end(), {c.r, c.g, c.b});
        }
    }
    return bytes;
}

inline void putPixels(DcmDataset& dataset, const PictureSpec& recipe) {
    putText(dataset, DCM_PhotometricInterpretation, recipe.photometric);
    putNumber(dataset, DCM_Rows, recipe.rows);
    putNumber(dataset, DCM_Columns, recipe.columns);
    putNumber(dataset, DCM_PixelRepresentation, 0);
    if (!recipe.pixelSpacing.isEmpty())
        putText(dataset, DCM_PixelSpacing, recipe.pixelSpacing);
    if (recipe.photometric.startsWith(QLatin1String("MONOCHROME"))) {
        putNumber(dataset, DCM_SamplesPerPixel, 1);
        putNumber(dataset, DCM_BitsAllocated, 16);
        putNumber(dataset, DCM_BitsStored, 12);
        putNumber(dataset, DCM_HighBit, 11);
        if (recipe.window) {
            putText(dataset, DCM_WindowCenter, QStringLiteral("1500"));
            putText(dataset, DCM_WindowWidth, QStringLiteral("4000"));
        }
        const std::vector<Uint16> values = greyRamp(recipe);
        check(dataset.putAndInsertUint16Array(DCM_PixelData, values.data(), static_cast<unsigned long>(values.size())),
              "grey pixels");
        return;
    }
    putNumber(dataset, DCM_SamplesPerPixel, 3);
    putNumber(dataset, DCM_PlanarConfiguration, 0);
    putNumber(dataset, DCM_BitsAllocated, 8);
    putNumber(dataset, DCM_BitsStored, 8);
    putNumber(dataset, DCM_HighBit, 7);
    if (recipe.frameColours.size() > 1)
        putText(dataset, DCM_NumberOfFrames, QString::number(recipe.frameColours.size()));
    const std::vector<Uint8> bytes = colourFrames(recipe);
    check(dataset.putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size())),
          "colour pixels");
}

inline void compressJpegBaseline(DcmDataset& dataset) {
    registerDicomCodecs();
    DJ_RPLossy quality(90);
    check(dataset.chooseRepresentation(EXS_JPEGProcess1, &quality), "JPEG compression");
    if (!dataset.canWriteXfer(EXS_JPEGProcess1))
        throw std::runtime_error("test image: no JPEG representation");
    // Only the compressed form stays, so showing the image really decodes it.
    dataset.removeAllButCurrentRepresentations();
}

} // namespace detail

inline std::unique_ptr<DcmFileFormat> makePicture(const PictureSpec& recipe) {
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    const bool multiFrame = recipe.frameColours.size() > 1;
    detail::putText(dataset, DCM_SOPClassUID,
                    QString::fromLatin1(multiFrame ? UID_UltrasoundMultiframeImageStorage : UID_UltrasoundImageStorage));
    detail::putText(dataset, DCM_SOPInstanceUID, recipe.sopInstanceUID);
    detail::putText(dataset, DCM_StudyInstanceUID, recipe.studyInstanceUID);
    detail::putText(dataset, DCM_SeriesInstanceUID, recipe.studyInstanceUID + QStringLiteral(".1"));
    detail::putText(dataset, DCM_Modality, QStringLiteral("US"));
    detail::putText(dataset, DCM_PatientName, QStringLiteral("Viewer^Test"));
    detail::putText(dataset, DCM_PatientID, QStringLiteral("VIEW-1"));
    if (!recipe.frameTime.isEmpty())
        detail::putText(dataset, DCM_FrameTime, recipe.frameTime);
    if (!recipe.cineRate.isEmpty())
        detail::putText(dataset, DCM_CineRate, recipe.cineRate);
    if (recipe.pixelData)
        detail::putPixels(dataset, recipe);
    if (recipe.jpegBaseline) {
        detail::compressJpegBaseline(dataset);
        // DCMTK gives a lossily compressed image a new UID; the test names its own.
        detail::putText(dataset, DCM_SOPInstanceUID, recipe.sopInstanceUID);
    }
    return file;
}

inline Image makePictureImage(const PictureSpec& recipe) { return ImageAccess::fromArrival(makePicture(recipe)); }

// The picture as a Part 10 file in its own transfer syntax; returns the path.
inline QString writePicture(const PictureSpec& recipe, const QString& folder) {
    auto file = makePicture(recipe);
    const E_TransferSyntax xfer = recipe.jpegBaseline ? EXS_JPEGProcess1 : EXS_LittleEndianExplicit;
    const QString path = folder + QStringLiteral("/") + recipe.sopInstanceUID + QStringLiteral(".dcm");
    detail::check(file->saveFile(QFile::encodeName(path).constData(), xfer), "save");
    return path;
}

} // namespace morvane::test
