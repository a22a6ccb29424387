// UpdateDB on images in a real viewer, against a real PostgreSQL server reached
// through unixODBC and psqlODBC registered as "SQL Server".
#include "widgets/DicomViewer.h"
#include "dicom/ImageImpl.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "config/Settings.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/QtPrinting.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/TempAppDir.h"
#include "relabel/UpdateDB.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <QSet>

#include <memory>

namespace morvane::test {
namespace {

// Rows besides the retrieved study's; each delete must leave them in place.
const QString otherStudy = QStringLiteral("1.2.276.0.7230010.3.1.2.3001");
const QString thirdStudy = QStringLiteral("1.2.276.0.7230010.3.1.2.3002");

// Rows as the fixture lists them: sorted.
QStringList rows(QStringList uids) {
    // The list is taken by value, so the caller's order is kept; e.g. rows({original, otherStudy})
    // sorts the two UIDs before comparing them with the fixture's listing.
    uids.sort();
    return uids;
}

// One image's identifiers at all three levels, compared one level at a time before and after
// renewal.
struct Uids {
    QString study;
    QString series;
    QString sop;
};

Uids uidsOf(const Image& image) { return {image.StudyInstanceUID(), image.SeriesInstanceUID(), image.SOPInstanceUID()}; }

// In viewer order, so index i before and after a call refers to the same image.
std::vector<Uids> uidsOf(DicomViewer& viewer) {
    std::vector<Uids> all;
    for (const Image* image : viewer.GetImages().all())
        all.push_back(uidsOf(*image));
    return all;
}

// Reads a string from the first item of sequence. Without tag, inner is the tag read there; with
// tag, inner is a nested sequence and tag is read in its first item, e.g.
// ReferencedSeriesSequence, then ReferencedSOPSequence, then ReferencedSOPInstanceUID. A missing
// sequence or item gives an empty string.
QString nested(const Image& image, const DcmTagKey& sequence, const DcmTagKey& inner, const DcmTagKey& tag = {}) {
    DcmItem* item = nullptr;
    if (ImageAccess::dataset(image).findAndGetSequenceItem(sequence, item, 0).bad())
        return {};
    // A default-built DcmTagKey marks the one-level form.
    if (tag != DcmTagKey()) {
        DcmItem* innerItem = nullptr;
        if (item->findAndGetSequenceItem(inner, innerItem, 0).bad())
            return {};
        item = innerItem;
    }
    OFString value;
    item->findAndGetOFString(tag != DcmTagKey() ? tag : inner, value);
    return QString::fromLatin1(value.c_str());
}

// The viewer, the retrieval and the corrections are built by hand and UpdateDB is called directly,
// with no main window.
class UpdateDBTest : public ArchiveDatabaseSuite {
protected:
    void SetUp() override {
        ArchiveDatabaseSuite::SetUp();
        // The debug log is on, so tests can compare the exact lines UpdateDB writes; one test
        // switches it off again.
        Settings.Debug = true;
    }

    // Three images in two series, as the archive sends an ultrasound study.
    QString receiveStudy() {
        // All three recipes share one study UID, so the first recipe's UID is the study the job
        // remembers.
        const std::vector<ImageRecipe> recipes = StudyFactory::threeImagesTwoSeries({});
        for (const ImageRecipe& recipe : recipes)
            viewer_.GetImages().append(std::make_unique<Image>(StudyFactory::makeImage(recipe, app_.path())));
        startJob(recipes.front().studyInstanceUID);
        return retrieval_.originalStudyUID;
    }

    // The job a retrieval of the study begins.
    void startJob(const QString& studyUid) {
        // originalStudyUID names the row UpdateDB deletes; the job folder holds the journal whose
        // state the retry test reads.
        retrieval_.originalStudyUID = studyUid;
        retrieval_.jobFolder = createJobFolder(studyUid);
    }

    bool updateDB() { return UpdateDB(viewer_, retrieval_, corrections_); }

    // A key object in its own series that names image 1, its series and the study.
    void receiveKeyObjectNamingTheFirstImage() {
        const Image& first = *viewer_.GetImages().all().front();
        // Fresh UIDs except the study, so the key object joins the retrieved study in a third
        // series beside the two image series.
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.studyInstanceUID = first.StudyInstanceUID();
        recipe.seriesNumber = 3;
        auto keyObject = std::make_unique<Image>(StudyFactory::makeImage(recipe, app_.path()));
        DcmDataset& data = ImageAccess::dataset(*keyObject);
        DcmItem* evidence = nullptr;
        DcmItem* series = nullptr;
        DcmItem* instance = nullptr;
        // Position -2 makes DCMTK create a new item and append it, so each sequence gets its own
        // item.
        ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_CurrentRequestedProcedureEvidenceSequence, evidence, -2).good());
        ASSERT_TRUE(evidence->putAndInsertString(DCM_StudyInstanceUID, first.StudyInstanceUID().toLatin1().constData()).good());
        // The series sequence goes at the dataset's top level, which is where nested() reads it
        // back.
        ASSERT_TRUE(data.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).good());
        ASSERT_TRUE(series->putAndInsertString(DCM_SeriesInstanceUID, first.SeriesInstanceUID().toLatin1().constData()).good());
        ASSERT_TRUE(series->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, instance, -2).good());
        ASSERT_TRUE(instance->putAndInsertString(DCM_ReferencedSOPClassUID, UID_UltrasoundImageStorage).good());
        ASSERT_TRUE(instance->putAndInsertString(DCM_ReferencedSOPInstanceUID, first.SOPInstanceUID().toLatin1().constData()).good());
        // Appended after the three images, so the key object is image index 3.
        viewer_.GetImages().append(std::move(keyObject));
    }

    // copiesWritten: the first press of a job, or corrections changed since the last.
    static QStringList debugLinesFor(const QString& studyUid, bool deleted, bool copiesWritten = true) {
        // Expected log of one UpdateDB call: renewal, the optional correction record, then the
        // delete statement quoting studyUid; the last two lines appear only when the deletion
        // finished. A first press that cannot connect gives six lines, and a retry that deletes
        // without new corrections also gives six.
        QStringList lines = {QStringLiteral("Creating new UIDs.")};
        if (copiesWritten)
            lines << QStringLiteral("Record corrections.") << QStringLiteral("Record corrections done.");
        lines << QStringLiteral("Creating new UIDs done.") << QStringLiteral("Delete old database entry.")
              << QStringLiteral("SQL: delete from tblStudies where StudyUID = '") + studyUid + QLatin1Char('\'');
        if (deleted)
            lines << QStringLiteral("Job row-deleted.") << QStringLiteral("Delete old database entry done.");
        return lines;
    }

    TempAppDir app_;
    DicomViewer viewer_;
    Retrieval retrieval_;
    // A single correction, so the first press of a job records corrections before the renewal
    // ends.
    QList<AttributeCorrection> corrections_{{tag::PatientName, QStringLiteral("Korrigiert^Anna")}};
};

TEST_F(UpdateDBTest, RenewsTheWholeStudyAndDeletesTheRowOfTheStudyAsRetrieved) {
    const QString original = receiveStudy();
    receiveKeyObjectNamingTheFirstImage();
    const std::vector<Uids> before = uidsOf(viewer_);
    // The retrieved study's row sits among two others, so the delete must pick it out.
    server().setStudies({original, otherStudy, thirdStudy});

    EXPECT_TRUE(updateDB());

    const std::vector<Uids> after = uidsOf(viewer_);
    ASSERT_EQ(after.size(), 4u);
    QSet<QString> oldUids;
    for (const Uids& uids : before)
        oldUids << uids.study << uids.series << uids.sop;
    QSet<QString> studies, series, sops;
    for (const Uids& uids : after) {
        studies << uids.study;
        series << uids.series;
        sops << uids.sop;
    }
    EXPECT_EQ(studies.size(), 1);
    // Images 1 and 2 shared a series before and still do, image 3 is apart, and the 8 distinct
    // values are 1 study, 3 series and 4 SOP UIDs.
    EXPECT_EQ(series.size(), 3); // two series of images and the key object's own
    EXPECT_EQ(sops.size(), 4);
    EXPECT_EQ(after[0].series, after[1].series);
    EXPECT_NE(after[0].series, after[2].series);
    EXPECT_EQ((studies + series + sops).size(), 8) << "every new UID is distinct";
    EXPECT_FALSE((studies + series + sops).intersects(oldUids)) << "no old UID is kept";

    // The key object's references now hold image 1's new UIDs, so renewal rewrites references as
    // well as the key object's own identifiers.
    const Image& keyObject = *viewer_.GetImages().all()[3];
    EXPECT_EQ(nested(keyObject, DCM_CurrentRequestedProcedureEvidenceSequence, DCM_StudyInstanceUID), after[0].study);
    EXPECT_EQ(nested(keyObject, DCM_ReferencedSeriesSequence, DCM_SeriesInstanceUID), after[0].series);
    EXPECT_EQ(nested(keyObject, DCM_ReferencedSeriesSequence, DCM_ReferencedSOPSequence, DCM_ReferencedSOPInstanceUID),
              after[0].sop);

    EXPECT_EQ(server().studyUids(), QStringList({otherStudy, thirdStudy}));
    EXPECT_EQ(app_.debugLines(), debugLinesFor(original, true));
    EXPECT_TRUE(app_.errorLines().isEmpty());
    EXPECT_TRUE(app_.messages().empty());
}

// The send is pressed while the database is down, then again once it is back: the
// second press keeps the identifiers the job chose (an archive that got part of the
// study under them must end with one study) and deletes the row of the study as
// first retrieved, not one named by the new identifiers.
TEST_F(UpdateDBTest, ARetryAfterTheDatabaseWasDownDeletesTheRowOfTheStudyAsRetrieved) {
    const QString original = receiveStudy();
    server().setStudies({original, otherStudy});
    server().stop();

    const ReportWatch watch(app_);
    // The first press renews the UIDs before it reaches the database, so the job holds new
    // identifiers even though the call fails.
    EXPECT_FALSE(updateDB());
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DatabaseConnect));
    EXPECT_EQ(app_.debugLines(), debugLinesFor(original, false));
    const std::vector<Uids> afterFirstPress = uidsOf(viewer_);
    EXPECT_NE(afterFirstPress[0].study, original);

    server().start();
    EXPECT_EQ(server().studyUids(), rows({original, otherStudy})) << "nothing deleted while down";
    EXPECT_TRUE(updateDB());
    EXPECT_EQ(server().studyUids(), QStringList({otherStudy}));
    // The second press keeps every identifier from the first press, image by image, instead of
    // drawing new ones.
    for (std::size_t i = 0; i < afterFirstPress.size(); ++i) {
        EXPECT_EQ(uidsOf(viewer_)[i].study, afterFirstPress[i].study);
        EXPECT_EQ(uidsOf(viewer_)[i].series, afterFirstPress[i].series);
        EXPECT_EQ(uidsOf(viewer_)[i].sop, afterFirstPress[i].sop);
    }
    EXPECT_EQ(readJournal(retrieval_.jobFolder).state, JobState::RowDeleted);
    // The second call writes no correction record, as the corrections are unchanged since the
    // first press.
    EXPECT_EQ(app_.debugLines(), debugLinesFor(original, false) + debugLinesFor(original, true, false));
    // Still exactly one report across both presses: the retry added none.
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DatabaseConnect)) << "the retry reported nothing";
}

TEST_F(UpdateDBTest, WithoutAnImageNothingIsRenewedAndTheDatabaseIsNotContacted) {
    server().setStudies({otherStudy});
    retrieval_.originalStudyUID = otherStudy;
    // A contacted database would fail differently (2001).
    server().stop();

    const ReportWatch watch(app_);
    EXPECT_FALSE(updateDB());
    EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::NoImage));
    // The log stops after its first line: UpdateDB stops at the empty viewer before any connection
    // is tried.
    EXPECT_EQ(app_.debugLines(), QStringList({QStringLiteral("Creating new UIDs.")}));
    EXPECT_EQ(viewer_.GetImages().Count(), 0);
    server().start();
    EXPECT_EQ(server().studyUids(), QStringList({otherStudy}));
}

// Deleting no row is success; a UID with SQL in it is compared, never executed.
TEST_F(UpdateDBTest, TheDeleteTouchesOnlyTheRowWhoseUidIsTheStudyAsRetrieved) {
    // The quotes in this UID must not widen the delete: the cases below expect both other rows to
    // survive, whether or not a row with this UID exists.
    const QString quoted = QStringLiteral("1.2.3' or '1'='1");
    struct Case {
        const char* name;
        QString retrieved;
        QStringList rowsBefore;
        QStringList rowsAfter;
    };
    const Case cases[] = {
        {"no row for the study", QStringLiteral("1.2.3.999"), {otherStudy, thirdStudy}, {otherStudy, thirdStudy}},
        {"quote in the UID, no row", quoted, {otherStudy, thirdStudy}, {otherStudy, thirdStudy}},
        {"quote in the UID, its own row", quoted, {otherStudy, quoted, thirdStudy}, {otherStudy, thirdStudy}},
    };
    // Images are received once; each case starts a fresh job under its own retrieved UID, so every
    // call is the first press of its job and renews the same images again.
    receiveStudy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_.clearMessages();
        server().setStudies(c.rowsBefore);
        startJob(c.retrieved);
        EXPECT_TRUE(updateDB());
        EXPECT_EQ(server().studyUids(), rows(c.rowsAfter));
        EXPECT_TRUE(app_.messages().empty());
        // Only the last three lines are compared, since earlier cases leave their own lines in the
        // log.
        EXPECT_EQ(app_.debugLines().mid(app_.debugLines().size() - 3),
                  QStringList({QStringLiteral("SQL: delete from tblStudies where StudyUID = '") + c.retrieved + QLatin1Char('\''),
                               QStringLiteral("Job row-deleted."), QStringLiteral("Delete old database entry done.")}));
    }
}

// Whatever the failure, neither the error log, the message box nor the debug log
// shows the database password.
TEST_F(UpdateDBTest, FailuresNeverShowThePassword) {
    const QString password = QString::fromLatin1(PostgresServer::password);
    struct Case {
        const char* name;
        QString server;
        QString user;
        QString password;
        bool serverDown;
    };
    // Each case makes the connection fail a different way, with the password in the password, user
    // or server name field, or with another database named through the server field.
    const Case cases[] = {
        {"wrong password", QStringLiteral("127.0.0.1"), QStringLiteral("K814"), QStringLiteral("falsch"), false},
        {"password used as user", QStringLiteral("127.0.0.1"), password, password, false},
        {"password in the server name", password + QStringLiteral(".invalid"), QStringLiteral("K814"), password, false},
        {"another database in the server", QStringLiteral("127.0.0.1;database=postgres"), QStringLiteral("K814"), password, false},
        {"server down", QStringLiteral("127.0.0.1"), QStringLiteral("K814"), password, true},
    };
    const QString original = receiveStudy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows are reset for each case, and the check below shows that no failure deleted
        // anything.
        server().setStudies({original, otherStudy});
        Settings.DBServer = c.server;
        Settings.DBUser = c.user;
        Settings.DBPassword = c.password;
        if (c.serverDown)
            server().stop();
        EXPECT_FALSE(updateDB());
        // The server is started again after each case, so the row check and the next case reach
        // it.
        server().start();
        EXPECT_EQ(server().studyUids(), rows({original, otherStudy}));
    }
    const QStringList errors = app_.errorLines();
    // One error line per case, each starting with the same error number.
    ASSERT_EQ(errors.size(), static_cast<qsizetype>(std::size(cases)));
    for (const QString& line : errors) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("2001 - "))) << line.toStdString();
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
    }
    ASSERT_EQ(app_.messages().size(), std::size(cases));
    for (const ShownMessage& message : app_.messages())
        EXPECT_FALSE(message.text.contains(password)) << message.text.toStdString();
    for (const QString& line : app_.debugLines())
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
}

// Debug off: the call still deletes the row but writes no debug line.
TEST_F(UpdateDBTest, WithDebugOffNothingIsWrittenToTheDebugLog) {
    Settings.Debug = false;
    const QString original = receiveStudy();
    server().setStudies({original, otherStudy});
    EXPECT_TRUE(updateDB());
    EXPECT_EQ(server().studyUids(), QStringList({otherStudy}));
    EXPECT_TRUE(app_.debugLines().isEmpty());
}

} // namespace
} // namespace morvane::test
