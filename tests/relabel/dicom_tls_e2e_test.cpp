// DICOM over TLS through the real main window against a real Orthanc archive with TLS
// on both sides, certificates made by the test with openssl: the whole job (list,
// retrieve, correct, send) goes over TLS, and so does a job finished at the next start.
#include "fixtures/ReportWatch.h"
#include "widgets/DicomViewer.h"
#include "config/Settings.h"
#include "job/Spool.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/TlsCertificates.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QLineEdit>

#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

ImageRecipe ultrasound() { return StudyFactory::ultrasoundOfToday(QStringLiteral("Tls^Anna")); }

TEST(DicomTls, TheWholeJobGoesOverTls) {
    PostgresServer database;
    Workplace place({}, archiveWithTls());
    database.useAsArchive(Settings);
    useTls();
    const std::vector<ImageRecipe> study = place.storeStudy(StudyFactory::threeImagesTwoSeries(ultrasound()));
    database.setStudies({study[0].studyInstanceUID});

    const ReportWatch watch(place.app);
    place.showStudies();
    ASSERT_TRUE(watch.noReport());
    ASSERT_EQ(place.column(2), QStringList{QStringLiteral("Tls Anna")});
    place.retrieveRow(1);
    ASSERT_EQ(place.window->dcmViewer()->GetImages().Count(), 3);
    EXPECT_EQ(place.window->txtSurName()->text(), QStringLiteral("Tls"));
    EXPECT_TRUE(watch.noReport());

    place.window->txtSurName()->setText(QStringLiteral("Verschlüsselt"));
    place.window->txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].icon, MessageIcon::Information) << place.app.messages()[0].text.toStdString();
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Verschlüsselt^Anna")), 3);
    EXPECT_TRUE(database.studyUids().isEmpty());
    // The archive's storage commitment report came in over TLS too.
    EXPECT_EQ(place.app.auditLines().back().value("confirmation").toString(), QStringLiteral("commitment"));
}

// Settings.ini as the next start reads it: the database, and TLS.
QByteArray databaseAndTlsSettings() {
    return "DBServer=" + QByteArray(PostgresServer::host) + "\r\nDBUser=" + PostgresServer::user + "\r\nDBPassword=" +
           PostgresServer::password + "\r\n" + tlsSettingsSection();
}

// The archive speaks TLS only: a resumed job that went out in plain text would fail.
TEST(DicomTls, AJobFinishedAtTheNextStartGoesOverTlsToo) {
    PostgresServer database;
    Workplace place(databaseAndTlsSettings(), archiveWithTls());
    const std::vector<ImageRecipe> study = place.storeStudy(StudyFactory::threeImagesTwoSeries(ultrasound()));
    database.setStudies({study[0].studyInstanceUID});
    place.showStudies();
    place.retrieveRow(1);
    ASSERT_EQ(place.window->dcmViewer()->GetImages().Count(), 3);

    // The archive is away when the operator sends: the row is gone, nothing stored.
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.window->txtSurName()->setText(QStringLiteral("Fortgesetzt"));
    place.window->txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    ASSERT_TRUE(database.studyUids().isEmpty());

    place.app.answerYes = true;
    place.app.clearMessages();
    place.restart();
    ASSERT_EQ(place.app.questions().size(), 1u);
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Fortgesetzt^Anna")), 3);
    EXPECT_TRUE(jobFolders().isEmpty());
}

} // namespace
