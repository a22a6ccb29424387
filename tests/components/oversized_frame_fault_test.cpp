// An image whose header names a frame of gigabytes (Rows and Columns near 65535):
// DCMTK's decoders allocate the whole frame from the header before they decode, so
// such an image from the network must not be decoded at all. The viewer says why it
// shows nothing; an intact image is still shown.
#include "components/DicomViewer.h"
#include "components/ImageImpl.h"
#include "fixtures/StudyFactory.h"

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>
#include <QTemporaryDir>

using namespace morvane;
using namespace morvane::test;

namespace {

TEST(OversizedFrame, TheViewerSaysWhyItShowsNothingInsteadOfAllocatingGigabytes) {
    QTemporaryDir folder;
    DicomViewer intact;
    intact.GetImages().append(std::make_unique<Image>(StudyFactory::makeImage(StudyFactory::withNewUids({}), folder.path())));
    EXPECT_TRUE(intact.ShownText().isEmpty()) << intact.ShownText().toStdString();

    Image oversized = StudyFactory::makeImage(StudyFactory::withNewUids({}), folder.path());
    ImageAccess::dataset(oversized).putAndInsertUint16(DCM_Rows, 60000);
    ImageAccess::dataset(oversized).putAndInsertUint16(DCM_Columns, 60000);
    DicomViewer viewer;
    viewer.GetImages().append(std::make_unique<Image>(std::move(oversized)));
    EXPECT_TRUE(viewer.ShownText().contains(QStringLiteral("unplausibel"))) << viewer.ShownText().toStdString();
}

} // namespace
