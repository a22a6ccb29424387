#include "relabel/CorrectionJob.h"
#include "widgets/DicomViewer.h"
#include "widgets/GuardedWait.h"
#include "job/Spool.h"
#include "net/StorageListener.h"
#include "net/RemoteQuery.h"
#include "net/StudySender.h"
#include "net/StorageCommitment.h"
#include "config/Ports.h"
#include "dicom/UidGenerator.h"
#include "config/Settings.h"
#include "log/DurableFile.h"
#include "log/Logs.h"
#include "log/MorvaneError.h"
#include "relabel/ArchiveDatabase.h"
#include "retrieval/ArchiveQuery.h"
#include "retrieval/DicomDates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QSet>

#include <future>

#include <pwd.h>
#include <unistd.h>

namespace morvane {
namespace {

QString inJob(const QString& jobFolder, const QString& relative) { return jobFolder + QLatin1Char('/') + relative; }

// Every image must carry the identifiers that the new ones replace; an image without
// them would keep no link to the renewed study.
void requireIdentifiers(const std::vector<Image*>& images) {
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = *images[i];
        if (image.StudyInstanceUID().isEmpty() || image.SeriesInstanceUID().isEmpty() || image.SOPInstanceUID().isEmpty())
            throw MorvaneError(ErrorNumber::DicomData,
                               QStringLiteral("Bild %1 der Studie hat keine vollständigen UIDs (Study, Series, SOP Instance).")
                                   .arg(i + 1));
    }
}

// One new Study Instance UID, one new Series Instance UID per original series, one
// new SOP Instance UID per image: the one map the whole study is relabelled with.
QHash<QString, QString> newIdentifiers(const std::vector<Image*>& images) {
    UidGenerator& generator = uidGenerator();
    QHash<QString, QString> oldToNew;
    const QString study = generator.GenerateUID();
    for (const Image* image : images)
        oldToNew.insert(image->StudyInstanceUID(), study);
    for (const Image* image : images)
        if (!oldToNew.contains(image->SeriesInstanceUID()))
            oldToNew.insert(image->SeriesInstanceUID(), generator.GenerateUID());
    for (const Image* image : images)
        oldToNew.insert(image->SOPInstanceUID(), generator.GenerateUID());
    return oldToNew;
}

// The received file of each image in the job folder; an image that has none there
// (put into the viewer some other way) is written there first.
std::vector<JournalImage> receivedFiles(const QString& jobFolder, const std::vector<Image*>& images) {
    const QString received = QDir(receivedFolder(jobFolder)).absolutePath();
    makePrivateFolder(received);
    QSet<QString> taken;
    for (const Image* image : images)
        taken.insert(QFileInfo(image->sourceFile()).absoluteFilePath());
    std::vector<JournalImage> files;
    int extra = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Image& image = *images[i];
        const QFileInfo source(image.sourceFile());
        QString path = source.absoluteFilePath();
        if (image.sourceFile().isEmpty() || source.absolutePath() != received) {
            do
                path = received + QStringLiteral("/added-") + spoolImageName(++extra);
            while (taken.contains(path) || QFile::exists(path));
            image.saveToFile(path);
        }
        files.emplace_back().received = inReceivedFolder(QFileInfo(path).fileName());
    }
    return files;
}

void freezeStudy(const QString& jobFolder, JobJournal& journal, const std::vector<Image*>& images) {
    requireIdentifiers(images);
    journal.images = receivedFiles(jobFolder, images);
    journal.oldToNew = newIdentifiers(images);
    for (std::size_t i = 0; i < images.size(); ++i) {
        journal.images[i].newSOPInstanceUID = journal.oldToNew.value(images[i]->SOPInstanceUID());
        journal.images[i].newSeriesInstanceUID = journal.oldToNew.value(images[i]->SeriesInstanceUID());
    }
    // The row deleted is the study's as retrieved; its images name the same study.
    if (!journal.oldToNew.contains(journal.originalStudyUID))
        journal.oldToNew.insert(journal.originalStudyUID, journal.oldToNew.value(images.front()->StudyInstanceUID()));
    journal.patientIdBefore = images.front()->PatientID();
    journal.patientNameBefore = images.front()->PatientName();
}


// The image as the archive gets it: read from the file it arrived in, under the job's
// identifiers and corrections as of the time they were chosen, so the same journal
// gives the same image however often it is made. A job of an earlier program names
// the corrected copy it wrote; that copy is the image then.
Image correctedImage(const QString& jobFolder, const JobJournal& journal, const JournalImage& entry) {
    if (!entry.corrected.isEmpty())
        return Image::fromSpoolFile(inJob(jobFolder, entry.corrected));
    Image image = Image::fromSpoolFile(inJob(jobFolder, entry.received));
    image.RemapUids(journal.oldToNew);
    image.ApplyCorrections(journal.corrections, journal.relabelledAt);
    return image;
}

// The received images are what the corrected study is made of once the row is gone:
// they are flushed to disk before the journal says "relabelled". Usually the flush
// after the retrieval has written them already, and only what it did not is flushed.
void makeReceivedDurable(const QString& jobFolder, const JobJournal& journal, const Progress& progress) {
    const QSet<QString> flushed = receivedFilesFlushed(jobFolder);
    const int total = static_cast<int>(journal.images.size());
    for (int done = 0; done < total; ++done) {
        const QString file = inJob(jobFolder, journal.images[static_cast<std::size_t>(done)].received);
        if (!flushed.contains(QFileInfo(file).fileName()))
            syncToDisk(file);
        if (progress)
            progress(done + 1, total);
    }
    syncToDisk(receivedFolder(jobFolder));
    syncToDisk(jobFolder);
}

// New corrections are in force once the journal names them; the images go out
// corrected from their received files. Copies an earlier program wrote for other
// corrections go after that.
void recordCorrections(const QString& jobFolder, JobJournal& journal) {
    journal.state = std::max(journal.state, JobState::Relabelled);
    writeJournal(jobFolder, journal);
    removeCorrectedSetsExcept(jobFolder, QString());
}

// What the viewer shows of the corrected study: the short values, made on the worker;
// the pixels stay in the received files until an image is shown. Two halves at once:
// nothing else runs while the operator's click waits for this.
std::vector<std::unique_ptr<Image>> loadCorrectedImages(const QString& jobFolder, const JobJournal& journal, int count) {
    const std::size_t total = std::min(journal.images.size(), static_cast<std::size_t>(std::max(count, 0)));
    std::vector<std::unique_ptr<Image>> images(total);
    const auto correct = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            images[i] = std::make_unique<Image>(correctedImage(jobFolder, journal, journal.images[i]));
    };
    std::future<void> secondHalf = std::async(std::launch::async, correct, total / 2, total);
    correct(0, total / 2); // should it throw, the second half is waited for as the future goes
    secondHalf.get();
    return images;
}

void advance(const QString& jobFolder, JobJournal& journal, JobState state) {
    if (journal.state >= state)
        return;
    journal.state = state;
    writeJournal(jobFolder, journal);
    debugLine(QStringLiteral("Job ") + jobStateName(state) + QLatin1Char('.'));
}

QString operatingSystemUser() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
}

// What one run of the driver did so far: the audit counts the images it sent and says
// how the archive confirmed them, and an image the archive does not keep is sent
// again once per run.
struct RunTally {
    int sent = 0;
    bool sentAgain = false;
    QString confirmation; // "commitment" or "query", once the archive was asked
};

void writeAudit(const JobJournal& journal, const RunTally& tally, const QString& result) {
    const QJsonObject line{
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {"user", operatingSystemUser()},
        {"computer", QHostInfo::localHostName()},
        {"originalStudyInstanceUID", journal.originalStudyUID},
        {"newStudyInstanceUID", journal.newStudyUID()},
        {"patientIdBefore", journal.patientIdBefore},
        {"patientNameBefore", journal.patientNameBefore},
        {"patientIdAfter", journal.correctedValue(tag::PatientID)},
        {"patientNameAfter", journal.correctedValue(tag::PatientName)},
        {"imagesSent", tally.sent},
        {"imagesStored", journal.storedCount()},
        {"imagesInStudy", static_cast<int>(journal.images.size())},
        {"imagesConfirmed", journal.confirmedCount()},
        {"confirmation", tally.confirmation},
        {"result", result},
    };
    WriteAuditLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

QString progressText(const JobJournal& journal) {
    switch (journal.state) {
    case JobState::Relabelled:
        return QStringLiteral("korrigiert, der alte Datenbankeintrag ist eventuell noch nicht gelöscht, nichts gesendet");
    case JobState::RowDeleted:
        return QStringLiteral("alter Datenbankeintrag gelöscht, noch nicht gesendet");
    case JobState::Committed:
        return QStringLiteral("alter Datenbankeintrag gelöscht, alle Bilder vom Archiv bestätigt");
    case JobState::SendAttempted:
        return QStringLiteral("alter Datenbankeintrag gelöscht, %1 von %2 Bildern im Archiv gespeichert")
            .arg(journal.storedCount())
            .arg(journal.images.size());
    case JobState::Received:
    case JobState::Done:
        break;
    }
    return jobStateName(journal.state);
}

void deleteRow(const QString& jobFolder, JobJournal& journal) {
    debugLine(QStringLiteral("Delete old database entry."));
    debugLine(QStringLiteral("SQL: delete from tblStudies where StudyUID = '") + journal.originalStudyUID + QLatin1Char('\''));
    guardedWait(QStringLiteral("Alten Datenbankeintrag löschen"),
                [&journal](const Progress&) { archiveConnection().deleteStudyRow(journal.originalStudyUID); });
    advance(jobFolder, journal, JobState::RowDeleted);
    debugLine(QStringLiteral("Delete old database entry done."));
}

// Counts the images that got an answer; the journal is at "sent" afterwards.
void sendCorrectedImages(const QString& jobFolder, JobJournal& journal, RunTally& tally) {
    const DicomPeer archive = archivePeer();
    FilesToSend send;
    for (std::size_t i = 0; i < journal.images.size(); ++i) {
        if (journal.images[i].stored)
            continue;
        const JournalImage& image = journal.images[i];
        send.files << inJob(jobFolder, image.corrected.isEmpty() ? image.received : image.corrected);
        send.numbers << static_cast<int>(i) + 1;
    }
    send.read = [&](int index) {
        return correctedImage(jobFolder, journal, journal.images[static_cast<std::size_t>(send.numbers[index] - 1)]);
    };
    send.alreadyStored = journal.storedCount();
    send.studyTotal = static_cast<int>(journal.images.size());
    std::vector<int> outcome(static_cast<std::size_t>(send.files.size()), -1); // -1: not tried
    send.stored = [&outcome](int index, bool stored) { outcome[static_cast<std::size_t>(index)] = stored ? 1 : 0; };

    const auto noteOutcome = [&] {
        int tried = 0;
        for (qsizetype i = 0; i < send.files.size(); ++i) {
            const int result = outcome[static_cast<std::size_t>(i)];
            if (result < 0)
                continue;
            ++tried;
            journal.images[static_cast<std::size_t>(send.numbers[i] - 1)].stored = result == 1;
        }
        if (tried == 0)
            return 0; // nothing reached the archive: the journal stands as it was
        journal.state = std::max(journal.state, JobState::SendAttempted);
        writeJournal(jobFolder, journal);
        debugLine(QStringLiteral("Job sent."));
        return tried;
    };

    debugLine(QStringLiteral("Send Study"));
    if (!send.files.isEmpty()) {
        try {
            guardedWait(QStringLiteral("Studie wird gesendet …"), [&](const Progress& progress) {
                sendImageFiles(send, archive, progress);
            });
        } catch (const MorvaneError& error) {
            tally.sent += noteOutcome();
            try {
                writeAudit(journal, tally, QStringLiteral("failed: ") + error.description());
            } catch (const MorvaneError& auditFailure) {
                // The operator must learn of both: the send and the missing audit line.
                throw MorvaneError(error.number(), error.description() + QStringLiteral(" (Nicht im Audit-Protokoll: ") +
                                                       auditFailure.description() + QLatin1Char(')'));
            }
            throw;
        }
    }
    tally.sent += noteOutcome();
    debugLine(QStringLiteral("Study has been sent successfully"));
}

// Journals of format 2 do not name each copy's new identifiers: its file does.
void fillNewIdentifiers(const QString& jobFolder, JobJournal& journal) {
    for (JournalImage& image : journal.images) {
        if (!image.newSOPInstanceUID.isEmpty() && !image.newSeriesInstanceUID.isEmpty())
            continue;
        const Image copy = Image::fromSpoolFile(inJob(jobFolder, image.corrected));
        image.newSOPInstanceUID = copy.SOPInstanceUID();
        image.newSeriesInstanceUID = copy.SeriesInstanceUID();
    }
}

QStringList seriesOf(const JobJournal& journal) {
    QStringList series;
    for (const JournalImage& image : journal.images)
        if (!series.contains(image.newSeriesInstanceUID))
            series << image.newSeriesInstanceUID;
    return series;
}

const QString confirmedByCommitment = QStringLiteral("commitment");
const QString confirmedByQuery = QStringLiteral("query");

// The instances of the job as the archive knows them now; each image's SOP class is
// its received file's, which the corrections leave as it was.
std::vector<SopReference> sentInstances(const QString& jobFolder, const JobJournal& journal) {
    std::vector<SopReference> instances;
    for (const JournalImage& image : journal.images)
        instances.push_back({Image::fromSpoolFile(inJob(jobFolder, image.received)).SOPClassUID(), image.newSOPInstanceUID});
    return instances;
}

// The archive's storage commitment for every image, under a new transaction that
// the journal names first; empty when the archive does not do storage commitment.
std::optional<QSet<QString>> commitmentOfArchive(const QString& jobFolder, JobJournal& journal, const DicomPeer& archive) {
    const std::chrono::seconds bound = storageCommitmentWait();
    const ReportReception reception{portFromSetting(Settings.LocalPort, QStringLiteral("LocalPort")), Settings.LocalAET,
                                    archiveHosts()};
    journal.commitmentTransactionUID = uidGenerator().GenerateUID();
    writeJournal(jobFolder, journal);
    CommitmentOutcome outcome;
    guardedWait(QStringLiteral("Warte auf Bestätigung des Archivs …"), [&](const Progress&) {
        outcome = requestStorageCommitment(archive, reception, journal.commitmentTransactionUID,
                                           sentInstances(jobFolder, journal), bound);
    });
    if (!outcome.offered) {
        debugLine(QStringLiteral("No storage commitment (%1): every image is looked up.").arg(outcome.whyNotOffered));
        return std::nullopt;
    }
    return outcome.report.committed;
}

QSet<QString> imagesListedByArchive(const JobJournal& journal, const DicomPeer& archive) {
    QSet<QString> held;
    guardedWait(QStringLiteral("Warte auf Bestätigung des Archivs …"), [&](const Progress&) {
        held = instancesHeld(archive, journal.newStudyUID(), seriesOf(journal));
    });
    return held;
}

// A C-STORE success says the archive received an image, not that it keeps it: the
// job is done only once the archive commits to every image (or, where it has no
// storage commitment, its C-FIND lists every one). An image it does not keep is sent
// again, once a run; missing after that, the job stays for another try.
void confirmStored(const QString& jobFolder, JobJournal& journal, RunTally& tally) {
    debugLine(QStringLiteral("Confirm stored images."));
    fillNewIdentifiers(jobFolder, journal);
    const DicomPeer archive = archivePeer();
    std::optional<QSet<QString>> kept;
    if (Settings.StorageCommitment)
        kept = commitmentOfArchive(jobFolder, journal, archive);
    tally.confirmation = kept ? confirmedByCommitment : confirmedByQuery;
    if (!kept)
        kept = imagesListedByArchive(journal, archive);
    int missing = 0;
    for (JournalImage& image : journal.images) {
        image.confirmed = kept->contains(image.newSOPInstanceUID);
        image.stored = image.confirmed;
        missing += image.confirmed ? 0 : 1;
    }
    if (missing == 0) {
        journal.state = JobState::Committed;
        writeJournal(jobFolder, journal);
        debugLine(QStringLiteral("Job committed: the archive keeps every image (%1).").arg(tally.confirmation));
        writeAudit(journal, tally, QStringLiteral("success"));
        return;
    }
    writeJournal(jobFolder, journal);
    debugLine(QStringLiteral("The archive does not keep %1 of the images it stored.").arg(missing));
    if (!tally.sentAgain) {
        tally.sentAgain = true;
        return; // the next step sends them again
    }
    const MorvaneError report(ErrorNumber::StoreIncomplete,
                              QStringLiteral("Das Archiv %1 bestätigt %2 von %3 gesendeten Bildern nicht, auch nach "
                                             "erneutem Senden. Die Studie bleibt für einen neuen Versuch erhalten.")
                                  .arg(archive.calledAE)
                                  .arg(missing)
                                  .arg(journal.images.size()));
    writeAudit(journal, tally, QStringLiteral("failed: ") + report.description());
    throw report;
}

// The one order of the steps: what follows the state the journal stands at.
void runNextStep(const QString& jobFolder, JobJournal& journal, RunTally& tally) {
    switch (journal.state) {
    case JobState::Relabelled:
        deleteRow(jobFolder, journal);
        return;
    case JobState::RowDeleted:
    case JobState::SendAttempted:
        if (journal.storedCount() < static_cast<int>(journal.images.size()))
            sendCorrectedImages(jobFolder, journal, tally);
        else
            confirmStored(jobFolder, journal, tally);
        return;
    case JobState::Committed:
        advance(jobFolder, journal, JobState::Done);
        return;
    case JobState::Received:
        throw MorvaneError(ErrorNumber::NoImage, QStringLiteral("Die Korrektur dieser Studie wurde noch nicht festgelegt."));
    case JobState::Done:
        return;
    }
}

// Kept for whoever looks at the job folder; the operator has the report already. A
// journal that cannot take the note stays as the failed step left it.
void noteFailure(const QString& jobFolder, const MorvaneError& error) {
    try {
        JobJournal journal = readJournal(jobFolder);
        journal.lastError = QString::number(error.number()) + QStringLiteral(" - ") + error.description();
        writeJournal(jobFolder, journal);
    } catch (const MorvaneError&) {
    }
}

} // namespace

bool sameCorrections(const QList<AttributeCorrection>& a, const QList<AttributeCorrection>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].tag != b[i].tag || a[i].value != b[i].value)
            return false;
    return true;
}

std::optional<QList<AttributeCorrection>> fixedCorrections(const QString& jobFolder) {
    if (jobFolder.isEmpty())
        return std::nullopt;
    const JobJournal journal = readJournal(jobFolder);
    if (journal.storedCount() == 0)
        return std::nullopt;
    return journal.corrections;
}

void relabelJob(const QString& jobFolder, ImageCollection& images, const QList<AttributeCorrection>& corrections) {
    JobJournal journal = readJournal(jobFolder);
    const bool firstTime = journal.state == JobState::Received;
    if (firstTime)
        freezeStudy(jobFolder, journal, images.all());
    const bool changed = firstTime || !sameCorrections(journal.corrections, corrections);
    if (changed) {
        // The archive keeps the first copy of an instance it holds: a second correction
        // under the same identifiers would leave it with a study of two corrections.
        if (journal.storedCount() > 0)
            throw MorvaneError(ErrorNumber::InvalidArgument,
                               QStringLiteral("Die Korrekturen dieser Studie sind festgelegt: das Archiv hat bereits %1 "
                                              "ihrer Bilder gespeichert.")
                                   .arg(journal.storedCount()));
        journal.corrections = corrections;
        journal.relabelledAt = QDateTime::currentDateTime();
        for (JournalImage& image : journal.images) {
            image.corrected.clear(); // copies of earlier corrections no longer count
            image.stored = false;    // what the archive holds carries other corrections: all of it goes again
        }
        debugLine(QStringLiteral("Record corrections."));
    }
    // Flushing the study and reading every image back takes long for a large study:
    // it runs on a worker while the window keeps answering.
    std::vector<std::unique_ptr<Image>> corrected;
    guardedWait(QStringLiteral("Studie wird korrigiert …"), [&](const Progress& progress) {
        if (changed)
            makeReceivedDurable(jobFolder, journal, progress);
        // Every image is corrected once here: one that cannot be stops the corrections
        // before the journal names them.
        corrected = loadCorrectedImages(jobFolder, journal, images.Count());
        if (changed)
            recordCorrections(jobFolder, journal);
    });
    if (changed)
        debugLine(QStringLiteral("Record corrections done."));
    images.replaceFirst(std::move(corrected));
}

void runCorrectionJob(const QString& jobFolder, JobState target) {
    JobJournal journal = readJournal(jobFolder);
    RunTally tally;
    while (journal.state < target) {
        try {
            runNextStep(jobFolder, journal, tally);
        } catch (const MorvaneError& error) {
            noteFailure(jobFolder, error);
            throw;
        }
    }
}

QString describeJob(const JobJournal& journal) {
    const QStringList name = journal.correctedValue(tag::PatientName).split(QLatin1Char('^'));
    const QString shownName = name.value(1).isEmpty() ? name.value(0) : name.value(0) + QStringLiteral(", ") + name.value(1);
    return QStringLiteral("Patient: %1\nPatienten ID: %2\nStudiendatum: %3\nBilder: %4\nStand: %5")
        .arg(shownName, journal.correctedValue(tag::PatientID), displayDate(journal.correctedValue(tag::StudyDate)))
        .arg(journal.images.size())
        .arg(progressText(journal));
}

} // namespace morvane
