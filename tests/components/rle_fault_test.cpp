// An RLE image whose frame header names a segment offset outside its fragment:
// DCMTK 3.6.7's RLE decoder reads wherever that offset points and brings the program
// down. Such an image from the network must neither crash the viewer nor the send;
// the viewer says why it shows nothing, the send counts the image as not stored (the
// archive, DCMTK's storescp, takes uncompressed images only, so the sender has to decode).
#include "components/DicomCodecs.h"
#include "components/DicomViewer.h"
#include "components/ImageImpl.h"
#include "components/StudySender.h"
#include "fixtures/StoreScp.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace morvane;
using namespace morvane::test;

namespace {

DcmPixelItem& firstFragment(DcmDataset& dataset) {
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* fragment = nullptr;
    const bool found = dataset.findAndGetElement(DCM_PixelData, element).good() &&
                       dynamic_cast<DcmPixelData&>(*element)
                           .getEncapsulatedRepresentation(EXS_RLELossless, nullptr, fragments)
                           .good() &&
                       fragments->getItem(fragment, 1).good();
    if (!found)
        throw std::runtime_error("the test image has no RLE fragment");
    return *fragment;
}

// An RLE image, or one whose first segment offset points far beyond its fragment.
Image rleImage(const QString& folder, bool brokenHeader) {
    registerDicomCodecs();
    Image image = StudyFactory::makeImage(StudyFactory::withNewUids({}), folder);
    DcmDataset& dataset = ImageAccess::dataset(image);
    if (dataset.chooseRepresentation(EXS_RLELossless, nullptr).bad())
        throw std::runtime_error("cannot encode the test image as RLE");
    dataset.removeAllButCurrentRepresentations();
    if (brokenHeader) {
        DcmPixelItem& fragment = firstFragment(dataset);
        Uint8* data = nullptr;
        fragment.getUint8Array(data);
        QByteArray stream(reinterpret_cast<const char*>(data), static_cast<qsizetype>(fragment.getLength()));
        stream.replace(4, 4, QByteArray("\x00\x00\x00\x46", 4)); // offset 0x46000000
        fragment.putUint8Array(reinterpret_cast<const Uint8*>(stream.constData()), static_cast<Uint32>(stream.size()));
    }
    return image;
}

TEST(MalformedRle, TheViewerSaysWhyItShowsNothingInsteadOfCrashing) {
    QTemporaryDir folder;
    DicomViewer intact;
    intact.GetImages().append(std::make_unique<Image>(rleImage(folder.path(), false)));
    EXPECT_TRUE(intact.ShownText().isEmpty()) << "an intact RLE image is shown: " << intact.ShownText().toStdString();

    DicomViewer broken;
    broken.GetImages().append(std::make_unique<Image>(rleImage(folder.path(), true)));
    EXPECT_TRUE(broken.ShownText().contains(QStringLiteral("RLE"))) << broken.ShownText().toStdString();
}

TEST(MalformedRle, TheSendCountsItAsNotStoredInsteadOfCrashing) {
    QTemporaryDir folder;
    StoreScp archive(QStringLiteral("ARCHIV"));
    Image good = rleImage(folder.path(), false);
    Image bad = rleImage(folder.path(), true);
    try {
        sendImages({&good, &bad}, DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")});
        ADD_FAILURE() << "the send reported success";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete));
        EXPECT_TRUE(error.description().contains(QStringLiteral("1 von 2"))) << error.what();
        EXPECT_TRUE(error.description().contains(QStringLiteral("RLE"))) << error.what();
    }
    EXPECT_EQ(archive.receivedFiles().size(), 1);
}

} // namespace
