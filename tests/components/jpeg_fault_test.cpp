// A JPEG image whose compressed stream holds a TEM marker (0xFF01) before its frame
// header: DCMTK 3.6.7's decoder never gets past it while it looks for the bit depth.
// Such an image from the network must neither hang the viewer nor the send; the
// viewer says why it shows nothing, the send counts the image as not stored. The
// archive is DCMTK's storescp, which takes uncompressed images only, so the sender
// has to decode.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// Runs the work on a thread of its own; a hang ends the test program with a failure
// instead of holding up the whole run. The bound is generous: it only tells a hang.
void finishesOrFail(const char* what, const std::function<void()>& work) {
    auto task = std::make_shared<std::packaged_task<void()>>(work);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s hangs\n", what);
        std::_Exit(1);
    }
    done.get();
}

// A baseline JPEG image with FF 01 put right after its start-of-image marker.
Image temMarkerImage(const QString& folder) {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.jpegBaseline = true;
    Image image = StudyFactory::makeImage(recipe, folder);
    DcmDataset& dataset = ImageAccess::dataset(image);
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* fragment = nullptr;
    Uint8* data = nullptr;
    const bool found = dataset.findAndGetElement(DCM_PixelData, element).good() &&
                       dynamic_cast<DcmPixelData&>(*element)
                           .getEncapsulatedRepresentation(dataset.getCurrentXfer(), nullptr, fragments)
                           .good() &&
                       fragments->getItem(fragment, 1).good() && fragment->getUint8Array(data).good();
    if (!found)
        throw std::runtime_error("the test image has no JPEG fragment");
    QByteArray stream(reinterpret_cast<const char*>(data), static_cast<qsizetype>(fragment->getLength()));
    stream.insert(2, "\xff\x01", 2);
    fragment->putUint8Array(reinterpret_cast<const Uint8*>(stream.constData()), static_cast<Uint32>(stream.size()));
    return image;
}

TEST(MalformedJpeg, TheViewerSaysWhyItShowsNothingInsteadOfHanging) {
    QTemporaryDir folder;
    DicomViewer viewer;
    viewer.GetImages().append(std::make_unique<Image>(temMarkerImage(folder.path())));
    QString shown;
    finishesOrFail("rendering", [&] { shown = viewer.ShownText(); });
    EXPECT_TRUE(shown.contains(QStringLiteral("JPEG"))) << shown.toStdString();
}

TEST(MalformedJpeg, TheSendCountsItAsNotStoredInsteadOfHanging) {
    QTemporaryDir folder;
    StoreScp archive(QStringLiteral("ARCHIV"));
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.jpegBaseline = true;
    Image good = StudyFactory::makeImage(recipe, folder.path());
    Image bad = temMarkerImage(folder.path());
    finishesOrFail("sending", [&] {
        try {
            sendImages({&good, &bad}, DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")});
            ADD_FAILURE() << "the send reported success";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete));
            EXPECT_TRUE(error.description().contains(QStringLiteral("1 von 2"))) << error.what();
            EXPECT_TRUE(error.description().contains(QStringLiteral("JPEG"))) << error.what();
        }
    });
    EXPECT_EQ(archive.receivedFiles().size(), 1);
}

} // namespace
