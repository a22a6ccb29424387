// Images from the network that DCMTK 3.6.7's decoders would hang on, read outside
// their buffer for, or allocate gigabytes for. Each must neither stop the viewer nor
// the send: the viewer says why it shows nothing, the send counts the image as not
// stored and still stores the intact one beside it. The archive is DCMTK's storescp,
// which takes uncompressed images only, so the sender has to decode every image.
#include "dicom/DicomCodecs.h"
#include "widgets/DicomViewer.h"
#include "dicom/ImageImpl.h"
#include "net/StudySender.h"
#include "fixtures/HangGuard.h"
#include "fixtures/StoreScp.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/ViewerWait.h"
#include "log/MorvaneError.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

DcmPixelItem& firstFragment(DcmDataset& dataset) {
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* fragment = nullptr;
    const bool found = dataset.findAndGetElement(DCM_PixelData, element).good() &&
                       dynamic_cast<DcmPixelData&>(*element)
                           .getEncapsulatedRepresentation(dataset.getCurrentXfer(), nullptr, fragments)
                           .good() &&
                       fragments->getItem(fragment, 1).good();
    if (!found)
        throw std::runtime_error("the test image has no compressed fragment");
    return *fragment;
}

// Replaces the first fragment's bytes by what `change` makes of them.
void rewriteFirstFragment(Image& image, const std::function<void(QByteArray&)>& change) {
    DcmPixelItem& fragment = firstFragment(ImageAccess::dataset(image));
    Uint8* data = nullptr;
    fragment.getUint8Array(data);
    QByteArray stream(reinterpret_cast<const char*>(data), static_cast<qsizetype>(fragment.getLength()));
    change(stream);
    fragment.putUint8Array(reinterpret_cast<const Uint8*>(stream.constData()), static_cast<Uint32>(stream.size()));
}

Image jpegImage(const QString& folder) {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.jpegBaseline = true;
    return StudyFactory::makeImage(recipe, folder);
}

Image rleImage(const QString& folder) {
    registerDicomCodecs();
    Image image = StudyFactory::makeImage(StudyFactory::withNewUids({}), folder);
    DcmDataset& dataset = ImageAccess::dataset(image);
    if (dataset.chooseRepresentation(EXS_RLELossless, nullptr).bad())
        throw std::runtime_error("cannot encode the test image as RLE");
    dataset.removeAllButCurrentRepresentations();
    return image;
}

struct Corruption {
    const char* name;
    std::function<Image(const QString& folder)> intact; // an image of the same kind
    std::function<void(Image&)> corrupt;
    const char* reason; // what the viewer's text and the send's report name
};

const Corruption corruptions[] = {
    // A TEM marker right after start-of-image: the JPEG decoder's walk for the bit
    // depth never moves on.
    {"JPEG stream with a TEM marker before its frame header", jpegImage,
     [](Image& image) { rewriteFirstFragment(image, [](QByteArray& s) { s.insert(2, "\xff\x01", 2); }); }, "JPEG"},
    // The first segment offset points far beyond the fragment: the RLE decoder reads there.
    {"RLE header naming a segment outside its fragment", rleImage,
     [](Image& image) {
         rewriteFirstFragment(image, [](QByteArray& s) { s.replace(4, 4, QByteArray("\x00\x00\x00\x46", 4)); });
     },
     "RLE"},
    // Compressed, so the send really decodes it: the decoder would allocate the frame
    // the header names before it looks at the stream.
    {"JPEG image whose header names a frame of gigabytes", jpegImage,
     [](Image& image) {
         ImageAccess::dataset(image).putAndInsertUint16(DCM_Rows, 60000);
         ImageAccess::dataset(image).putAndInsertUint16(DCM_Columns, 60000);
     },
     "unplausibel"},
};

void PrintTo(const Corruption& corruption, std::ostream* out) { *out << corruption.name; }

class DecoderGuard : public ::testing::TestWithParam<Corruption> {
protected:
    QTemporaryDir folder;

    Image broken() const {
        Image image = GetParam().intact(folder.path());
        GetParam().corrupt(image);
        return image;
    }
};

TEST_P(DecoderGuard, TheViewerSaysWhyItShowsNothingAndShowsTheIntactImage) {
    DicomViewer intact;
    intact.GetImages().append(std::make_unique<Image>(GetParam().intact(folder.path())));
    QString shown = shownTextOrFail(intact, "rendering the intact image");
    EXPECT_TRUE(shown.isEmpty()) << "the intact image is not shown: " << shown.toStdString();

    DicomViewer viewer;
    viewer.GetImages().append(std::make_unique<Image>(broken()));
    shown = shownTextOrFail(viewer, "rendering the broken image");
    EXPECT_TRUE(shown.contains(QLatin1String(GetParam().reason))) << shown.toStdString();
}

TEST_P(DecoderGuard, TheSendCountsItAsNotStoredAndStoresTheIntactImage) {
    StoreScp archive(QStringLiteral("ARCHIV"));
    Image good = GetParam().intact(folder.path());
    Image bad = broken();
    finishesOrFail("sending", [&] {
        try {
            sendImages({&good, &bad}, DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(),
                                                QStringLiteral("MORVANE")});
            ADD_FAILURE() << "the send reported success";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete));
            EXPECT_TRUE(error.description().contains(QStringLiteral("1 von 2"))) << error.what();
            EXPECT_TRUE(error.description().contains(QLatin1String(GetParam().reason))) << error.what();
        }
    });
    EXPECT_EQ(archive.receivedFiles().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(MalformedImages, DecoderGuard, ::testing::ValuesIn(corruptions),
                         [](const ::testing::TestParamInfo<Corruption>& row) {
                             std::string name;
                             for (const char* c = row.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
