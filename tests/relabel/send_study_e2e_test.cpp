// The whole job through the real main window: list, retrieve, correct, send, against
// a real Orthanc archive and a real PostgreSQL database behind the ODBC driver name
// "SQL Server".
#include "widgets/DicomViewer.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "config/Version.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/StoreScp.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QSet>

#include <set>

using namespace morvane;
using namespace morvane::test;

namespace {

// A study in the archive and its row in the database, retrieved into the window.
class SendStudyTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the database server is
    // running before the workplace exists and stops only after the workplace is gone.
    PostgresServer database;
    Workplace place;
    std::vector<ImageRecipe> study;
    // A second row in tblStudies with no images behind it; every send must leave it in place,
    // which shows that the delete reaches only the row of the retrieved study.
    QString otherStudyUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");

    void SetUp() override {
        // Settings point at this server before the window lists or sends anything, so both the
        // list and the later row deletion reach this database.
        database.useAsArchive(Settings);
        // The recipe is named in ASCII and then given the ISO_IR 100 character set and a name with
        // umlauts, so the stored images carry non-ASCII text in a single-byte encoding that the
        // send has to carry over.
        ImageRecipe first = StudyFactory::ultrasoundOfToday(QStringLiteral("Mueller^Joerg"));
        first.characterSet = QStringLiteral("ISO_IR 100");
        first.patientName = QStringLiteral("Müller^Jörg");
        study = place.storeStudy(StudyFactory::threeImagesTwoSeries(first));
        // The grid shows one row although the database holds two, and two rows after a send that
        // leaves one row behind, so the grid follows the studies in the archive, not the rows
        // here.
        database.setStudies({study[0].studyInstanceUID, otherStudyUid});
        place.showStudies();
        // A fatal assertion in SetUp ends the test before its body runs, so no test starts from a
        // half-built study.
        ASSERT_EQ(place.window->gridView()->RowCount(), 1);
        place.retrieveRow(1);
        ASSERT_EQ(viewer().GetImages().Count(), 3);
        // Boxes shown while listing and retrieving are dropped, so each test counts only the
        // messages its own send produces.
        place.app.clearMessages();
    }

    frmMain& window() { return *place.window; }
    DicomViewer& viewer() { return *place.window->dcmViewer(); }

    // Each field the send reads gets a new value, most with umlauts, so a test can check every one
    // in the sent copies; the birth date is left untouched and must arrive unchanged.
    void typeCorrections() {
        window().txtSurName()->setText(QStringLiteral("Größe-Äbel"));
        window().txtName()->setText(QStringLiteral("Jörg"));
        window().txtPatientID()->setText(QStringLiteral("PID-NEU"));
        // Typed as dd.MM.yyyy; today, so the corrected study shows in the refreshed list.
        window().txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
        window().cboSex()->setEditText(QStringLiteral("F"));
        window().txtDescription()->setText(QStringLiteral("Schilddrüse rechts"));
    }

    // Instances under any study UID other than the stored one; since a send renews the study UID,
    // these are the sent copies, and before any send the list is empty.
    std::vector<StoredInstance> newInstances() {
        std::vector<StoredInstance> result;
        for (const StoredInstance& instance : place.archive->instances())
            if (instance.tag("StudyInstanceUID") != study[0].studyInstanceUID)
                result.push_back(instance);
        return result;
    }

    // One "study/series/SOP" string per viewer image in viewer order, so a single list comparison
    // catches a renewed UID at any level or position.
    QStringList heldUids() {
        QStringList uids;
        for (Image* image : viewer().GetImages().all())
            uids << image->StudyInstanceUID() + QLatin1Char('/') + image->SeriesInstanceUID() + QLatin1Char('/') +
                        image->SOPInstanceUID();
        return uids;
    }
};

TEST_F(SendStudyTest, CorrectedStudyArrivesUnderNewIdentifiersAndTheOldRowIsGone) {
    typeCorrections();
    place.send();

    // Exactly one box: a second one would be an error shown next to the success message.
    ASSERT_EQ(place.app.messages().size(), 1u);
    const ShownMessage& box = place.app.messages().front();
    EXPECT_EQ(box.text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    EXPECT_EQ(box.title, versionCaption());
    EXPECT_EQ(box.icon, MessageIcon::Information);

    const std::vector<StoredInstance> sent = newInstances();
    ASSERT_EQ(sent.size(), 3u);
    std::set<QString> studies, series, sops;
    for (const StoredInstance& instance : sent) {
        studies.insert(instance.tag("StudyInstanceUID"));
        series.insert(instance.tag("SeriesInstanceUID"));
        sops.insert(instance.tag("SOPInstanceUID"));
        EXPECT_EQ(instance.tag("PatientName"), QStringLiteral("Größe-Äbel^Jörg"));
        EXPECT_EQ(instance.tag("PatientID"), QStringLiteral("PID-NEU"));
        EXPECT_EQ(instance.tag("StudyDate"), StudyFactory::today());
        EXPECT_EQ(instance.tag("PatientSex"), QStringLiteral("F"));
        EXPECT_EQ(instance.tag("StudyDescription"), QStringLiteral("Schilddrüse rechts"));
        EXPECT_EQ(instance.tag("PatientBirthDate"), study[0].patientBirthDate);
        // The originals declare ISO_IR 100 and the copies ISO_IR 192, so the send re-encodes the
        // text rather than copying the character set tag.
        EXPECT_EQ(instance.tag("SpecificCharacterSet"), QStringLiteral("ISO_IR 192"));
    }
    // One new study, two series kept apart as in the original, and three distinct SOP UIDs: each
    // old UID maps to a new one of its own.
    EXPECT_EQ(studies.size(), 1u);
    EXPECT_EQ(series.size(), 2u);
    EXPECT_EQ(sops.size(), 3u);
    for (const ImageRecipe& old : study) {
        EXPECT_FALSE(studies.count(old.studyInstanceUID));
        EXPECT_FALSE(series.count(old.seriesInstanceUID));
        EXPECT_FALSE(sops.count(old.sopInstanceUID));
    }

    // Pixel data byte for byte: each new instance against the old one of the same
    // instance and series number.
    QTemporaryDir scratch;
    // The key joins three strings; instance 1 of series 2 under study S gives "12S", so an old
    // image and its copy differ only in the study part of the key.
    std::map<QString, QByteArray> pixels; // instance number + series number + study UID
    // All instances are written out, old and new, so both sides of each comparison come from the
    // archive's own files.
    for (const StoredInstance& instance : place.archive->instances()) {
        const QString path = scratch.filePath(instance.id);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(place.archive->instanceFile(instance.id));
        file.close();
        pixels[instance.tag("InstanceNumber") + instance.tag("SeriesNumber") + instance.tag("StudyInstanceUID")] =
            StudyFactory::pixelDataOfFile(path);
    }
    // The check above leaves exactly one UID in studies, the new study.
    const QString newStudy = *studies.begin();
    for (const ImageRecipe& old : study) {
        const QString number = QString::number(old.instanceNumber) + QString::number(old.seriesNumber);
        // A key the map lacks yields an empty array through operator[], so the next line keeps two
        // missing images from passing as equal.
        EXPECT_EQ(pixels[number + newStudy], pixels[number + old.studyInstanceUID]) << number.toStdString();
        EXPECT_FALSE(pixels[number + newStudy].isEmpty());
    }

    // Only the unrelated row is left: the retrieved study's row was deleted and no row was added
    // under the new UID.
    EXPECT_EQ(database.studyUids(), QStringList{otherStudyUid});
    // After a successful send the viewer is emptied and every form field cleared, while the birth
    // date picker falls back to today.
    EXPECT_EQ(viewer().GetImages().Count(), 0);
    for (QLineEdit* field : {window().txtStudyDate(), window().txtPatientID(), window().txtSurName(), window().txtName(),
                             window().txtDescription()})
        EXPECT_TRUE(field->text().isEmpty()) << field->objectName().toStdString();
    EXPECT_TRUE(window().cboSex()->currentText().isEmpty());
    EXPECT_EQ(window().dtpDOB()->Value(), QDate::currentDate());
    EXPECT_EQ(place.window->gridView()->RowCount(), 2) << "the list was queried again and shows both studies";

    // Milestones of one send in the order their first occurrences must appear; other debug lines
    // between them are ignored.
    const QStringList expectedOrder = {
        QStringLiteral("Creating new UIDs."), QStringLiteral("Creating new UIDs done."),
        QStringLiteral("Delete old database entry."),
        QStringLiteral("SQL: delete from tblStudies where StudyUID = '") + study[0].studyInstanceUID + QLatin1Char('\''),
        QStringLiteral("Delete old database entry done."), QStringLiteral("Send Study"),
        QStringLiteral("Study has been sent successfully"),
        QStringLiteral("Job committed: the archive keeps every image (commitment)."), QStringLiteral("Start Getting studies")};
    QStringList lines = place.app.debugLines();
    // Lines logged before the first milestone, while listing and retrieving, are cut off.
    lines = lines.mid(lines.indexOf(expectedOrder.front()));
    QStringList seen;
    // Only the first occurrence of each milestone counts, so a later repeat such as a second study
    // query cannot upset the order check.
    for (const QString& line : lines)
        if (expectedOrder.contains(line) && !seen.contains(line))
            seen << line;
    // A missing milestone or one whose first occurrence comes out of order makes the lists differ.
    EXPECT_EQ(seen, expectedOrder);

    // The archive committed to every image on an association of its own.
    const QString report = QStringLiteral("Storage commitment report from 127.0.0.1 (AE %1): 3 committed, 0 failed.")
                               .arg(place.archive->aeTitle());
    // One report for the whole study: the three images are confirmed together.
    EXPECT_EQ(lines.count(report), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const QJsonObject audit = place.app.auditLines().back();
    EXPECT_EQ(audit.value("confirmation").toString(), QStringLiteral("commitment"));
    EXPECT_EQ(audit.value("imagesConfirmed").toInt(), 3);
}

TEST_F(SendStudyTest, DatabaseDownStopsTheSendAndTheNextPressRemovesTheRightRow) {
    typeCorrections();
    const size_t storedBefore = place.archive->instances().size();
    // With the database stopped, the send fails at the connection inside UpdateDB, before any
    // image reaches the archive, and the corrections stay in the form.
    database.stop();
    const ReportWatch watch(place.app);
    place.send();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DatabaseConnect));
    EXPECT_EQ(place.archive->instances().size(), storedBefore) << "nothing sent";
    EXPECT_EQ(window().txtSurName()->text(), QStringLiteral("Größe-Äbel"));

    // The second press must delete the old row, show one success box and leave exactly three new
    // instances, so nothing from the first press was sent.
    database.start();
    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].icon, MessageIcon::Information);
    EXPECT_EQ(database.studyUids(), QStringList{otherStudyUid});
    EXPECT_EQ(newInstances().size(), 3u);
}

TEST_F(SendStudyTest, RefusedImageIsCountedAndTheStudyStaysForAnotherTry) {
    // The archive takes single-frame ultrasound only: a cine loop in the study is refused.
    ImageRecipe loop = StudyFactory::ultrasoundOfToday(QStringLiteral("Cine^Loop"));
    // Three frames turn the copy into a cine loop; it is appended to the viewer, giving four
    // images for one send.
    loop.frames = 3;
    // The loop shares the retrieved study UID, so it is renewed and sent along with the other
    // three.
    loop.studyInstanceUID = study[0].studyInstanceUID;
    Image cine = StudyFactory::makeImage(loop, place.files.path());
    viewer().GetImages().append(std::make_unique<Image>(std::move(cine)));

    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("storescp.cfg"));
    QFile profile(config);
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    // One transfer syntax and one presentation context form the profile that "-xf" hands to
    // storescp under the name SingleFrame.
    profile.write("[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LocalEndianExplicit\n"
                  "[[PresentationContexts]]\n[SingleFrame]\nPresentationContext1 = UltrasoundImageStorage\\Uncompressed\n"
                  "[[Profiles]]\n[SingleFrame]\nPresentationContexts = SingleFrame\n");
    profile.close();
    StoreScp archive(QStringLiteral("ARCHIV"), {QStringLiteral("-xf"), config, QStringLiteral("SingleFrame")});
    // RemotePort now names this storescp, so the send goes there while the retrieved study and the
    // database stay as they were.
    Settings.RemotePort = QString::number(archive.port());
    typeCorrections();
    const ReportWatch watch(place.app);

    place.send();

    ASSERT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), ErrorNumber::StoreIncomplete));
    // "3 von 4" counts the images stored out of those sent; the four images and the typed
    // corrections stay for another press.
    EXPECT_TRUE(watch.text().contains(QStringLiteral("3 von 4"))) << watch.text().toStdString();
    EXPECT_EQ(viewer().GetImages().Count(), 4);
    EXPECT_EQ(window().txtSurName()->text(), QStringLiteral("Größe-Äbel"));
    EXPECT_EQ(archive.receivedFiles().size(), 3);
}

TEST_F(SendStudyTest, StudyDateThatIsNoDateChangesNothing) {
    // 31.02.2026 has the dd.MM.yyyy form but names no day; "gestern" has no date form at all; both
    // must stop the send before anything changes.
    for (const QString& text : {QStringLiteral("31.02.2026"), QStringLiteral("gestern")}) {
        SCOPED_TRACE(text.toStdString());
        // One fixture serves both cases, which only works because the first case leaves UIDs, rows
        // and archive as they were.
        typeCorrections();
        window().txtStudyDate()->setText(text);
        const QStringList uidsBefore = heldUids();
        const size_t storedBefore = place.archive->instances().size();
        const ReportWatch watch(place.app);

        place.send();

        ASSERT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), ErrorNumber::InvalidDate));
        EXPECT_TRUE(watch.text().contains(QStringLiteral("Studiendatum")));
        EXPECT_EQ(heldUids(), uidsBefore) << "nothing renewed";
        EXPECT_EQ(database.studyUids().size(), 2) << "nothing deleted";
        EXPECT_EQ(place.archive->instances().size(), storedBefore) << "nothing sent";
    }
}

// No fixture here: nothing has been retrieved, so the send stops with NoImage under UpdateDB and
// the typed fields stay filled.
TEST(SendStudyWithoutRetrieval, IsReportedUnderUpdateDBAndKeepsTheFields) {
    Workplace place;
    place.window->txtStudyDate()->setText(QStringLiteral("13.02.2026"));
    place.window->txtSurName()->setText(QStringLiteral("Bleibt"));
    const ReportWatch watch(place.app);
    place.send();
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::NoImage));
    EXPECT_EQ(place.window->txtSurName()->text(), QStringLiteral("Bleibt"));
}

} // namespace
