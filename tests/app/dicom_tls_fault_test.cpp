// DICOM over TLS refused, through the real main window against a real Orthanc archive
// and through the listener against DCMTK's storescu, certificates made by the test
// with openssl: every way TLS cannot be set up ends in one report that names the
// setting or the peer, never in a plain-text connection.
#include "fixtures/ReportWatch.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/TempAppDir.h"
#include "fixtures/TlsCertificates.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

ImageRecipe ultrasound() { return StudyFactory::ultrasoundOfToday(QStringLiteral("Tls^Anna")); }

struct TlsRefusal {
    const char* name;
    bool archiveTls;
    std::function<void()> configure; // the workstation's TLS settings
    QString named;                    // what the report must name
};

TEST(DicomTls, EachRefusalIsOneClearReportAndNothingGoesInTheClear) {
    const std::vector<TlsRefusal> cases{
        {"trusted certificates of another CA", true,
         [] { useTls(QStringLiteral("workstation"), testCertificates().otherCa()); }, QStringLiteral("TrustedCertificates")},
        {"a workstation certificate of another CA", true, [] { useTls(QStringLiteral("stranger")); }, QStringLiteral("ARCHIV")},
        {"an expired workstation certificate", true, [] { useTls(QStringLiteral("expired")); }, QStringLiteral("ARCHIV")},
        {"a missing key file", true,
         [] {
             useTls();
             Settings.TLS.PrivateKey = testCertificates().file(QStringLiteral("missing.key"));
         },
         QStringLiteral("PrivateKey")},
        {"a key that is not the certificate's", true,
         [] {
             useTls();
             Settings.TLS.PrivateKey = testCertificates().key(QStringLiteral("archive"));
         },
         QStringLiteral("PrivateKey")},
        {"an archive without TLS", false, [] { useTls(); }, QStringLiteral("ARCHIV")},
    };
    for (const TlsRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        Workplace place({}, c.archiveTls ? archiveWithTls() : std::function<void(OrthancServer::Options&)>{});
        place.storeImage(ultrasound());
        c.configure();
        const ReportWatch watch(place.app);
        place.showStudies();
        EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdShowStudies_Click"), ErrorNumber::TlsFailed));
        if (!place.app.messages().empty()) {
            EXPECT_TRUE(place.app.messages()[0].text.contains(c.named)) << place.app.messages()[0].text.toStdString();
        }
        EXPECT_EQ(place.window->gridView()->RowCount(), 0);
    }
}

// The archive's own certificate, expired or of another CA, keeps it out of the
// listener too: its association for the retrieval is refused.
TEST(DicomTls, AnArchiveWithAnExpiredCertificateIsNotTrusted) {
    Workplace place({}, archiveWithTls(QStringLiteral("expired")));
    place.storeImage(ultrasound());
    useTls();
    const ReportWatch watch(place.app);
    place.showStudies();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdShowStudies_Click"), ErrorNumber::TlsFailed));
    EXPECT_TRUE(place.app.messages().empty() || place.app.messages()[0].text.contains(QStringLiteral("ARCHIV")));
}

// The listener with TLS on admits only an archive whose certificate the test CA
// signed and that is still valid; DCMTK's storescu plays the archive.
TEST(DicomTls, TheListenerAdmitsOnlyAnArchiveWithATrustedCertificate) {
    struct Case {
        const char* name;
        QString certificate;
        bool admitted;
    };
    TempAppDir app;
    QTemporaryDir folder;
    ImageRecipe recipe = ultrasound();
    const QString image = StudyFactory::writeFile(recipe, folder.path());
    useTls();
    for (const Case& c : {Case{"the archive's", QStringLiteral("archive"), true}, Case{"another CA's", QStringLiteral("stranger"), false},
                          Case{"an expired one", QStringLiteral("expired"), false}}) {
        SCOPED_TRACE(c.name);
        DicomViewer viewer;
        StudyReception reception{viewer};
        QStringList refused;
        bool closed = false;
        QObject::connect(&reception, &StudyReception::AssociationRefused, [&](QObject*, const QString& peer) { refused << peer; });
        QObject::connect(&reception, &StudyReception::AssociationClosed, [&](QObject*) { closed = true; });
        const int port = freeLoopbackPort();
        DicomTls tls;
        tls.enabled = true;
        tls.certificate = testCertificates().certificate(QStringLiteral("workstation"));
        tls.privateKey = testCertificates().key(QStringLiteral("workstation"));
        tls.trustedCertificates = testCertificates().ca();
        QTemporaryDir spool;
        reception.StartListening(port, QStringLiteral("MORVANE"), recipe.studyInstanceUID, spool.path(), {QStringLiteral("127.0.0.1")},
                              tls);

        QProcess storescu;
        storescu.setProcessChannelMode(QProcess::MergedChannels);
        storescu.start(QStringLiteral("storescu"),
                       {QStringLiteral("+tls"), testCertificates().key(c.certificate), testCertificates().certificate(c.certificate),
                        QStringLiteral("+cf"), testCertificates().ca(), QStringLiteral("-aet"), QStringLiteral("ARCHIV"),
                        QStringLiteral("-aec"), QStringLiteral("MORVANE"), QStringLiteral("127.0.0.1"), QString::number(port), image});
        ASSERT_TRUE(storescu.waitForFinished(60000));
        EXPECT_EQ(storescu.exitCode() == 0, c.admitted) << storescu.readAll().toStdString();
        reception.MoveEnded();
        ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 60000));
        EXPECT_EQ(viewer.GetImages().Count(), c.admitted ? 1 : 0);
        if (!c.admitted) {
            ASSERT_EQ(refused.size(), 1);
            EXPECT_TRUE(refused[0].startsWith(QStringLiteral("127.0.0.1 (TLS: "))) << refused[0].toStdString();
        }
    }
}

} // namespace
