// Which hosts may deliver a retrieved study, through the real main window against a
// real Orthanc archive: the workstation asks the archive at 127.0.0.2, and the archive
// sends from 127.0.0.1, as an archive with a separate sending node does.
#include "fixtures/ReportWatch.h"
#include "widgets/DicomViewer.h"
#include "config/Settings.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QLineEdit>

using namespace morvane;
using namespace morvane::test;

namespace {

class ArchiveNodes : public ::testing::Test {
protected:
    void SetUp() override {
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.patientName = QStringLiteral("Archiv^Echt");
        place.storeStudy({recipe});
        Settings.RemoteNode = QStringLiteral("127.0.0.2");
        place.showStudies();
        ASSERT_EQ(place.column(2), QStringList{QStringLiteral("Archiv Echt")});
    }

    Workplace place;
};

TEST_F(ArchiveNodes, AnArchiveSendingFromAnUnlistedHostIsRefusedAndTheRetrievalFails) {
    Settings.ArchiveStoreNodes.clear();
    ReportWatch watch(place.app);
    place.retrieveRow(1);

    EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), ErrorNumber::DimseFailure));
    EXPECT_EQ(place.window->dcmViewer()->GetImages().Count(), 0);
    EXPECT_TRUE(place.window->fields().txtSurName->text().isEmpty());
    EXPECT_TRUE(place.app.debugLines().contains(
        QStringLiteral("Association refused from 127.0.0.1 (calling AE ARCHIV, called AE MORVANE)")))
        << place.app.debugLines().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(ArchiveNodes, ArchiveStoreNodesAdmitTheArchivesSendingHost) {
    Settings.ArchiveStoreNodes = QStringLiteral("127.0.0.9, localhost");
    ReportWatch watch(place.app);
    place.retrieveRow(1);

    EXPECT_TRUE(watch.noReport());
    EXPECT_EQ(place.window->dcmViewer()->GetImages().Count(), 1);
    EXPECT_EQ(place.window->fields().txtSurName->text(), QStringLiteral("Archiv"));
}

} // namespace
