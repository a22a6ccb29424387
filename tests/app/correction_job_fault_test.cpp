// The correction as a job on disk, through the real main window, a real Orthanc
// archive and a real PostgreSQL database: a send that the archive refuses in part, or
// whose connection breaks off, is tried again under the same identifiers and the
// archive ends with one whole study; a job
// left unfinished by a closed window is offered at the next start and finished with
// "Ja", kept with "Nein"; a retrieval never sent leaves nothing behind.
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "relabel/CorrectionJob.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/BreakingRelay.h"
#include "fixtures/FolderSnapshot.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/Workplace.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.99");
const QString correctedName = QStringLiteral("Zweiter^Versuch");

QByteArray databaseSettings() {
    return "DBServer=" + QByteArray(PostgresServer::host) + "\r\nDBUser=" + PostgresServer::user + "\r\nDBPassword=" +
           PostgresServer::password + "\r\n";
}

// A key object of the study in its own series naming image 1: its references must
// resolve inside the corrected study.
QString writeKeyObject(const ImageRecipe& named, const QString& folder) {
    ImageRecipe recipe = StudyFactory::withNewUids(named);
    recipe.studyInstanceUID = named.studyInstanceUID;
    recipe.seriesNumber = 3;
    const QString path = StudyFactory::writeFile(recipe, folder);
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
    DcmDataset& data = *file.getDataset();
    DcmItem* series = nullptr;
    DcmItem* instance = nullptr;
    EXPECT_TRUE(data.findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, -2).good());
    series->putAndInsertString(DCM_SeriesInstanceUID, named.seriesInstanceUID.toLatin1().constData());
    EXPECT_TRUE(series->findOrCreateSequenceItem(DCM_ReferencedSOPSequence, instance, -2).good());
    instance->putAndInsertString(DCM_ReferencedSOPClassUID, UID_UltrasoundImageStorage);
    instance->putAndInsertString(DCM_ReferencedSOPInstanceUID, named.sopInstanceUID.toLatin1().constData());
    EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    return path;
}

struct Reference {
    QString series;
    QString sop;
};

Reference referenceIn(const QByteArray& fileBytes) {
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("key.dcm"));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(fileBytes);
    out.close();
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
    DcmItem* series = nullptr;
    DcmItem* instance = nullptr;
    OFString seriesUid, sopUid;
    if (file.getDataset()->findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good()) {
        series->findAndGetOFString(DCM_SeriesInstanceUID, seriesUid);
        if (series->findAndGetSequenceItem(DCM_ReferencedSOPSequence, instance, 0).good())
            instance->findAndGetOFString(DCM_ReferencedSOPInstanceUID, sopUid);
    }
    return {QString::fromLatin1(seriesUid.c_str()), QString::fromLatin1(sopUid.c_str())};
}

class CorrectionJob : public ::testing::Test {
protected:
    explicit CorrectionJob(const QByteArray& lua = {})
        : place(databaseSettings(), [lua](OrthancServer::Options& archive) { archive.lua = lua; }) {}

    void SetUp() override {
        const ImageRecipe first = StudyFactory::ultrasoundOfToday(QStringLiteral("Muster^Max"));
        study = place.storeStudy(StudyFactory::threeImagesTwoSeries(first));
        place.archive->upload(writeKeyObject(study[0], place.files.path()));
        database.setStudies({study[0].studyInstanceUID, otherStudy});
        place.showStudies();
        ASSERT_EQ(place.window->gridView()->RowCount(), 1);
        place.retrieveRow(1);
        ASSERT_EQ(place.window->dcmViewer()->GetImages().Count(), 4);
        place.window->txtSurName()->setText(QStringLiteral("Zweiter"));
        place.window->txtName()->setText(QStringLiteral("Versuch"));
        place.window->txtPatientID()->setText(QStringLiteral("PID-NEU"));
        place.app.clearMessages();
    }

    // Instances of the corrected patient in the archive, by study.
    std::map<QString, std::vector<StoredInstance>> correctedStudies() {
        std::map<QString, std::vector<StoredInstance>> studies;
        for (const StoredInstance& instance : place.archive->instances())
            if (instance.tag("PatientName") == correctedName)
                studies[instance.tag("StudyInstanceUID")].push_back(instance);
        return studies;
    }

    // Exactly one corrected study, whole, under the given identifiers, the key
    // object's reference resolving inside it.
    void expectOneWholeStudy(const QString& newStudyUid) {
        const auto studies = correctedStudies();
        ASSERT_EQ(studies.size(), 1u);
        EXPECT_EQ(studies.begin()->first, newStudyUid);
        const std::vector<StoredInstance>& instances = studies.begin()->second;
        ASSERT_EQ(instances.size(), 4u);
        std::set<QString> series, sops;
        QString keyObject;
        for (const StoredInstance& instance : instances) {
            series.insert(instance.tag("SeriesInstanceUID"));
            sops.insert(instance.tag("SOPInstanceUID"));
            if (instance.tag("SeriesNumber") == QStringLiteral("3"))
                keyObject = instance.id;
        }
        ASSERT_FALSE(keyObject.isEmpty());
        const Reference reference = referenceIn(place.archive->instanceFile(keyObject));
        EXPECT_TRUE(series.count(reference.series)) << reference.series.toStdString();
        EXPECT_TRUE(sops.count(reference.sop)) << reference.sop.toStdString();
    }

    PostgresServer database;
    Workplace place;
    std::vector<ImageRecipe> study;
};

// A send that fails part-way, once; the next press of "Studie senden" must finish it.
struct FailedSend {
    const char* name;
    int refusedImage;    // the archive refuses this image of the corrected patient, once (0: none)
    int cutAfterStored;  // the connection breaks off after this many images were stored (0: it does not)
    int storedFirst;     // the images the archive holds after the failed send
    const char* report;  // part of the error box's text
    int sentFirst;       // images that got an answer in each attempt (the audit lines)
    int sentAgain;
};

class SendFailsOnce : public CorrectionJob, public ::testing::WithParamInterface<FailedSend> {
protected:
    // A Lua error in Orthanc's filter makes it answer 0xA700 (out of resources), as a
    // full archive does.
    SendFailsOnce()
        : CorrectionJob(GetParam().refusedImage > 0 ? OrthancServer::refuseNthImageOnce(correctedName, GetParam().refusedImage)
                                                    : QByteArray()) {}

    // The relay carries the send to the archive: its first association is cut after
    // the archive's answer to the nth image, a retry goes through untouched.
    void SetUp() override {
        CorrectionJob::SetUp();
        if (HasFatalFailure() || GetParam().cutAfterStored == 0)
            return;
        relay = std::make_unique<BreakingRelay>(place.archive->dicomPort(), GetParam().cutAfterStored);
        Settings.RemotePort = QString::number(relay->port());
    }

    std::unique_ptr<BreakingRelay> relay;
};

TEST_P(SendFailsOnce, IsSentAgainUnderTheJobsIdentifiersAndTheArchiveEndsWithOneWholeStudy) {
    const FailedSend& fault = GetParam();
    const QString job = place.window->retrieval().jobFolder;
    {
        const ReportWatch watch(place.app);
        place.send();
        EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_cmdSend_Click"), ErrorNumber::StoreIncomplete));
        EXPECT_TRUE(watch.text().contains(QString::fromUtf8(fault.report))) << watch.text().toStdString();
    }
    if (relay) {
        EXPECT_TRUE(relay->hasCut()) << "the send went on after the answer it was to be cut at";
    }
    const JobJournal afterFirst = readJournal(job);
    EXPECT_EQ(afterFirst.state, JobState::SendAttempted);
    EXPECT_EQ(afterFirst.storedCount(), fault.storedFirst);
    EXPECT_EQ(database.studyUids(), QStringList{otherStudy});
    {
        const auto studies = correctedStudies();
        ASSERT_EQ(studies.size(), 1u);
        EXPECT_EQ(studies.begin()->first, afterFirst.newStudyUID());
        EXPECT_EQ(studies.begin()->second.size(), static_cast<std::size_t>(fault.storedFirst)) << "nothing of an image cut off";
    }

    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    expectOneWholeStudy(afterFirst.newStudyUID());
    EXPECT_EQ(database.studyUids(), QStringList{otherStudy});
    EXPECT_FALSE(QFileInfo::exists(job)) << "nothing of a finished job stays on disk";
    EXPECT_TRUE(jobFolders().isEmpty());

    const std::vector<QJsonObject> audit = place.app.auditLines();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_TRUE(audit[0].value("result").toString().startsWith(QStringLiteral("failed: ")));
    EXPECT_EQ(audit[0].value("imagesSent").toInt(), fault.sentFirst);
    EXPECT_EQ(audit[0].value("imagesStored").toInt(), fault.storedFirst);
    EXPECT_EQ(audit[1].value("result").toString(), QStringLiteral("success"));
    EXPECT_EQ(audit[1].value("imagesSent").toInt(), fault.sentAgain);
    EXPECT_EQ(audit[1].value("imagesStored").toInt(), 4);
    for (const QJsonObject& line : audit) {
        EXPECT_EQ(line.value("originalStudyInstanceUID").toString(), study[0].studyInstanceUID);
        EXPECT_EQ(line.value("newStudyInstanceUID").toString(), afterFirst.newStudyUID());
        EXPECT_EQ(line.value("patientIdBefore").toString(), study[0].patientID);
        EXPECT_EQ(line.value("patientNameBefore").toString(), study[0].patientName);
        EXPECT_EQ(line.value("patientIdAfter").toString(), QStringLiteral("PID-NEU"));
        EXPECT_EQ(line.value("patientNameAfter").toString(), correctedName);
        EXPECT_FALSE(line.value("user").toString().isEmpty());
        EXPECT_FALSE(line.value("computer").toString().isEmpty());
        EXPECT_FALSE(line.value("time").toString().isEmpty());
    }
}

// Image 3 of the broken-off send got no answer: it counts as neither sent nor stored.
INSTANTIATE_TEST_SUITE_P(
    Send, SendFailsOnce,
    ::testing::Values(FailedSend{"ArchiveRefusesImage2", 2, 0, 3, "nur 3 von 4 Bildern gespeichert", 4, 1},
                      FailedSend{"ConnectionBreaksOffAfterImage2", 0, 2, 2, "2 von 4 Bildern gespeichert; Bild 3", 2, 2}),
    [](const ::testing::TestParamInfo<FailedSend>& testCase) { return std::string(testCase.param.name); });

TEST_F(CorrectionJob, LeftUnfinishedByAClosedWindowIsOfferedAtTheNextStartKeptWithNeinAndFinishedWithJa) {
    // The archive is away when the operator sends: the row is gone, nothing stored.
    const QString job = place.window->retrieval().jobFolder;
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(readJournal(job).state, JobState::RowDeleted);
    const QString newStudy = readJournal(job).newStudyUID();
    EXPECT_EQ(database.studyUids(), QStringList{otherStudy});

    place.app.answerYes = false;
    place.restart();
    ASSERT_EQ(place.app.questions().size(), 1u);
    const QString question = place.app.questions()[0].text;
    for (const QString& shown : {QStringLiteral("Zweiter, Versuch"), QStringLiteral("PID-NEU"),
                                 QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")), QStringLiteral("Bilder: 4"),
                                 QStringLiteral("alter Datenbankeintrag gelöscht")})
        EXPECT_TRUE(question.contains(shown)) << shown.toStdString() << " in " << question.toStdString();
    EXPECT_TRUE(QFileInfo::exists(job)) << "Nein keeps the job";
    EXPECT_TRUE(correctedStudies().empty());

    place.app.answerYes = true;
    place.app.clearMessages();
    place.restart();
    ASSERT_EQ(place.app.questions().size(), 2u);
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    expectOneWholeStudy(newStudy);
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_EQ(place.window->gridView()->RowCount(), 2) << "the list was queried again";

    place.restart();
    EXPECT_EQ(place.app.questions().size(), 2u) << "a finished job is not offered again";
}

// A journal this program cannot read as it was written (another version's, or one
// that lost a key) is never guessed at: the start reports it once and leaves the job
// folder as it is, for whoever can finish it. The failure that stopped the job is in
// its journal.
TEST_F(CorrectionJob, WhoseJournalIsOfAnUnknownFormatOrMissesAKeyIsReportedOnceAtStartAndLeftUntouched) {
    const QString job = place.window->retrieval().jobFolder;
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(readJournal(job).lastError, place.app.messages()[0].text);

    QFile file(journalPath(job));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const std::pair<const char*, std::function<void(QJsonObject&)>> cases[] = {
        {"format 99", [](QJsonObject& o) { o.insert(QLatin1String(journalKey::format), 99); }},
        {"no images", [](QJsonObject& o) { o.remove(QLatin1String(journalKey::images)); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        QJsonObject journal = written;
        change(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(journal).toJson());
        file.close();
        const std::map<QString, QByteArray> before = filesIn(job);

        place.app.answerYes = true;
        const ReportWatch watch(place.app);
        place.restart();
        EXPECT_TRUE(watch.oneReport(QStringLiteral("frmMain_ResumeJob"), ErrorNumber::FileAccess));
        EXPECT_TRUE(place.app.questions().empty()) << "nothing is offered from a journal that was not read";
        EXPECT_EQ(filesIn(job), before);
    }
    EXPECT_EQ(database.studyUids(), QStringList{otherStudy});
}

// The archive keeps the first copy of an instance it holds: once it stored any image
// of the job, new values under the same identifiers would leave it with a study of two
// corrections. The send goes on with the values it began with, and says so.
class CorrectionsOnceStored : public CorrectionJob {
protected:
    CorrectionsOnceStored() : CorrectionJob(OrthancServer::refuseNthImageOnce(correctedName, 2)) {}
};

TEST_F(CorrectionsOnceStored, AreShownAgainAndSentWhateverTheFieldsWereChangedTo) {
    const QString archivePort = Settings.RemotePort;
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u) << "the archive refuses image 2";
    const QString job = place.window->retrieval().jobFolder;
    ASSERT_EQ(readJournal(job).storedCount(), 3);
    const QString newStudy = readJournal(job).newStudyUID();

    // Changed, and the archive away: the fields are left as the box says.
    place.window->txtSurName()->setText(QStringLiteral("Dritter"));
    place.window->txtPatientID()->setText(QStringLiteral("PID-ANDERS"));
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 2u);
    EXPECT_EQ(place.app.messages()[0].icon, MessageIcon::Information);
    EXPECT_TRUE(place.app.messages()[0].text.contains(QStringLiteral("bereits Bilder dieser Studie")))
        << place.app.messages()[0].text.toStdString();
    EXPECT_EQ(place.app.messages()[1].icon, MessageIcon::Critical) << "the archive is away";
    EXPECT_EQ(place.window->txtSurName()->text(), QStringLiteral("Zweiter"));
    EXPECT_EQ(place.window->txtName()->text(), QStringLiteral("Versuch"));
    EXPECT_EQ(place.window->txtPatientID()->text(), QStringLiteral("PID-NEU"));
    EXPECT_EQ(readJournal(job).correctedValue(tag::PatientName), correctedName);

    Settings.RemotePort = archivePort;
    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    expectOneWholeStudy(newStudy);
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Dritter^Versuch")), 0);
}

// Before the archive stored anything the corrections may change; the journal names the
// new ones only once every image could be corrected with them. A received image that
// cannot be read stops the change: the journal stays as it was.
TEST_F(CorrectionJob, ChangedBeforeAnythingWasStoredAreRecordedOnlyOnceEveryImageCanBeCorrected) {
    const QString archivePort = Settings.RemotePort;
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    const QString job = place.window->retrieval().jobFolder;
    const JobJournal first = readJournal(job);
    ASSERT_EQ(first.state, JobState::RowDeleted);

    const QString third = job + QLatin1Char('/') + first.images[2].received;
    QFile file(third);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray received = file.readAll();
    file.close();
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("no DICOM here");
    file.close();

    place.window->txtSurName()->setText(QStringLiteral("Dritter"));
    {
        const ReportWatch watch(place.app);
        place.send();
        EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DicomData));
    }
    const JobJournal after = readJournal(job);
    EXPECT_EQ(after.correctedValue(tag::PatientName), correctedName);
    EXPECT_EQ(after.relabelledAt, first.relabelledAt);
    EXPECT_TRUE(sameCorrections(after.corrections, first.corrections));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(received);
    file.close();
    Settings.RemotePort = archivePort;
    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Dritter^Versuch")), 4);
    EXPECT_EQ(place.archive->instancesOfPatient(correctedName), 0);
    EXPECT_EQ(QDir(job).exists(), false);
}

// Retrieving the study again would start a second job with a second set of
// identifiers: it is refused, and the window keeps the study for another press.
TEST_F(CorrectionJob, AStudyWhoseCorrectionIsUnfinishedIsNotRetrievedAgain) {
    const QString archivePort = Settings.RemotePort;
    Settings.RemotePort = QString::number(freeLoopbackPort());
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    Settings.RemotePort = archivePort;
    {
        const ReportWatch watch(place.app);
        place.retrieveRow(1);
        EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), ErrorNumber::UnfinishedCorrection));
    }
    EXPECT_EQ(place.window->dcmViewer()->GetImages().Count(), 4);
    EXPECT_EQ(jobFolders().size(), 1);

    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    EXPECT_EQ(correctedStudies().size(), 1u);
    EXPECT_TRUE(jobFolders().isEmpty());
}

TEST_F(CorrectionJob, ARetrievalThatWasNeverSentIsRemovedSilentlyAtTheNextStart) {
    const QString job = place.window->retrieval().jobFolder;
    ASSERT_TRUE(QFileInfo::exists(job));
    EXPECT_EQ(QDir(receivedFolder(job)).entryList(QDir::Files).size(), 4);
    place.restart();
    EXPECT_TRUE(place.app.questions().empty());
    EXPECT_TRUE(place.app.messages().empty());
    EXPECT_FALSE(QFileInfo::exists(job));
    EXPECT_EQ(database.studyUids().size(), 2) << "nothing deleted";
}

// A spool that cannot be written once the program runs (a file where its folder was):
// the retrieval is refused with a report that names it, and nothing listens.
TEST(SpoolFaults, ASpoolThatCannotBeWrittenFailsTheRetrievalWithAClearReport) {
    Workplace place;
    ASSERT_TRUE(QDir(place.app.file(QStringLiteral("Spool"))).removeRecursively());
    QFile blocker(place.app.file(QStringLiteral("Spool")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    place.storeImage(StudyFactory::ultrasoundOfToday(QStringLiteral("Muster^Max")));
    place.showStudies();
    const ReportWatch watch(place.app);
    place.retrieveRow(1);
    EXPECT_TRUE(watch.oneReport(QStringLiteral("gridView_DblClick"), ErrorNumber::FileAccess));
    EXPECT_TRUE(watch.text().contains(QStringLiteral("Spool"))) << watch.text().toStdString();
    EXPECT_FALSE(place.window->reception()->IsListening());
    EXPECT_EQ(place.window->dcmViewer()->GetImages().Count(), 0);
    EXPECT_TRUE(QFileInfo(place.app.file(QStringLiteral("Spool"))).isFile()) << "the file in the way stays as it is";
}

} // namespace
