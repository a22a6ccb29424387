// The archive database refusing the login, seen through the real main window: the
// login from Settings.ini is wrong, "Studie senden" ends in one report under
// UpdateDB, nothing is deleted and nothing sent, no password shows; with the right
// login the next press removes the row of the study as it was retrieved. A real
// PostgreSQL behind the ODBC driver name "SQL Server", a real Orthanc archive.
#include "fixtures/ReportWatch.h"
#include "widgets/DicomViewer.h"
#include "config/Settings.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QLineEdit>

#include <set>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");

struct RefusedLogin {
    const char* name;
    QByteArray user;
    QByteArray password;
};

std::set<QString> studiesIn(OrthancServer& archive) { return archive.valuesOf("StudyInstanceUID"); }

QStringList heldSopInstances(DicomViewer& viewer) {
    QStringList uids;
    for (Image* image : viewer.GetImages().all())
        uids << image->SOPInstanceUID();
    return uids;
}

TEST(DatabaseFaults, RefusedLoginStopsTheSendBeforeAnythingIsDeletedOrSent) {
    PostgresServer database;
    const std::vector<RefusedLogin> cases = {
        {"wrong password", PostgresServer::user, "Falsch-482"},
        {"unknown user", "K815", PostgresServer::password},
    };
    for (const RefusedLogin& c : cases) {
        SCOPED_TRACE(c.name);
        Workplace place("DBServer=" + QByteArray(PostgresServer::host) + "\r\nDBUser=" + c.user + "\r\nDBPassword=" +
                        c.password + "\r\n");
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.studyDate = StudyFactory::today();
        const std::vector<ImageRecipe> study = place.storeStudy(StudyFactory::threeImagesTwoSeries(recipe));
        database.setStudies({study[0].studyInstanceUID, otherStudy});
        place.showStudies();
        place.retrieveRow(1);
        DicomViewer& viewer = *place.window->dcmViewer();
        ASSERT_EQ(viewer.GetImages().Count(), 3);
        place.window->txtSurName()->setText(QStringLiteral("Korrigiert"));
        const QStringList retrieved = heldSopInstances(viewer);

        {
            const ReportWatch watch(place.app);
            place.send();
            EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DatabaseConnect));
            EXPECT_FALSE(watch.text().contains(QLatin1String(c.password))) << "no password is shown";
            EXPECT_FALSE(watch.text().contains(QLatin1String(PostgresServer::password)));
        }
        EXPECT_EQ(database.studyUids().size(), 2) << "nothing deleted";
        EXPECT_EQ(studiesIn(*place.archive), std::set<QString>{study[0].studyInstanceUID}) << "nothing sent";
        EXPECT_EQ(place.window->txtSurName()->text(), QStringLiteral("Korrigiert"));
        ASSERT_EQ(viewer.GetImages().Count(), 3) << "the study stays for another try";
        for (const QString& uid : heldSopInstances(viewer))
            EXPECT_FALSE(retrieved.contains(uid)) << "identifiers are renewed before the database is asked";

        // The right login: the same window sends, and the row of the study as
        // retrieved goes, not one of the identifiers the failed attempt made.
        database.useAsArchive(Settings);
        place.app.clearMessages();
        place.send();
        ASSERT_EQ(place.app.messages().size(), 1u);
        EXPECT_EQ(place.app.messages()[0].icon, MessageIcon::Information) << place.app.messages()[0].text.toStdString();
        EXPECT_EQ(database.studyUids(), QStringList{otherStudy});
        EXPECT_EQ(studiesIn(*place.archive).size(), 2u);
    }
}

} // namespace
