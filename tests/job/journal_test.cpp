// The journal of a correction job after a crash at every point of every write: a new
// file that was never written, written in part, written but not yet renamed, or put
// in place. Whatever the point, the journal reads back as a whole state, the previous
// one until the rename and the new one after it.
#include "job/Journal.h"
#include "job/Spool.h"
#include "log/DurableFile.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <functional>

#include <sys/stat.h>

namespace morvane::test {
namespace {

const QString original = QStringLiteral("1.2.826.0.1.3680043.2.1143.1");

// Builds the journal a job holds in a given state, each later state adding to the fields of the
// earlier ones, so crash tests can compare a read-back against either side of a step. For example,
// SendAttempted gives image 0 stored and a commitment transaction UID; Committed adds image 1
// stored and both images confirmed.
JobJournal journalAt(JobState state) {
    JobJournal journal;
    journal.state = state;
    journal.originalStudyUID = original;
    // A Received journal returns here with only its state and original study: no UID map,
    // corrections, images or correction time.
    if (state == JobState::Received)
        return journal;
    // Three old-to-new pairs; the images below reuse targets of this map as their new series and
    // SOP UIDs.
    journal.oldToNew = {{original, QStringLiteral("2.25.1")},
                        {QStringLiteral("1.2.826.0.1.3680043.2.1143.1.1"), QStringLiteral("2.25.2")},
                        {QStringLiteral("1.2.826.0.1.3680043.2.1143.1.1.1"), QStringLiteral("2.25.3")}};
    // Letters outside ASCII in the new name make the round trip cover the journal's text encoding
    // too.
    journal.corrections = {{tag::PatientName, QStringLiteral("Größe^Jörg")}, {tag::PatientID, QStringLiteral("PID-NEU")}};
    journal.patientIdBefore = QStringLiteral("PID-1");
    journal.patientNameBefore = QStringLiteral("Muster^Max");
    journal.images = {{.received = QStringLiteral("received/00001.dcm"),
                       .corrected = QStringLiteral("corrected/00001.dcm"),
                       .newSOPInstanceUID = QStringLiteral("2.25.3"),
                       .newSeriesInstanceUID = QStringLiteral("2.25.2")},
                      {.received = QStringLiteral("received/00002.dcm"),
                       .corrected = QStringLiteral("corrected/00002.dcm"),
                       .newSOPInstanceUID = QStringLiteral("2.25.4"),
                       .newSeriesInstanceUID = QStringLiteral("2.25.2")}};
    // These comparisons treat JobState as ordered along a job's course: from SendAttempted on,
    // only the first image is stored.
    if (state >= JobState::SendAttempted)
        journal.images[0].stored = true;
    if (state >= JobState::SendAttempted)
        journal.commitmentTransactionUID = QStringLiteral("2.25.9");
    // A time with milliseconds, set for every state past Received, so the round trip must keep
    // sub-second precision.
    journal.relabelledAt = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15, 250));
    // The chained assignment sets three flags at once: from Committed on, both images are stored
    // and both are confirmed.
    if (state >= JobState::Committed)
        journal.images[1].stored = journal.images[0].confirmed = journal.images[1].confirmed = true;
    return journal;
}

// Compares the fields journalAt sets one by one so a failure names the field; states go through
// jobStateName so gtest prints them as text. lastError is not among them and is checked by
// KeepsTheLastFailure.
void expectSame(const JobJournal& read, const JobJournal& written) {
    EXPECT_EQ(jobStateName(read.state), jobStateName(written.state));
    EXPECT_EQ(read.originalStudyUID, written.originalStudyUID);
    EXPECT_EQ(read.oldToNew, written.oldToNew);
    // ASSERT before each loop: a size mismatch leaves this helper instead of indexing the shorter
    // list with the longer one's index.
    ASSERT_EQ(read.corrections.size(), written.corrections.size());
    for (qsizetype i = 0; i < read.corrections.size(); ++i) {
        EXPECT_EQ(read.corrections[i].tag.group, written.corrections[i].tag.group);
        EXPECT_EQ(read.corrections[i].tag.element, written.corrections[i].tag.element);
        EXPECT_EQ(read.corrections[i].value, written.corrections[i].value);
    }
    EXPECT_EQ(read.patientIdBefore, written.patientIdBefore);
    EXPECT_EQ(read.patientNameBefore, written.patientNameBefore);
    ASSERT_EQ(read.images.size(), written.images.size());
    for (std::size_t i = 0; i < read.images.size(); ++i) {
        EXPECT_EQ(read.images[i].received, written.images[i].received);
        EXPECT_EQ(read.images[i].corrected, written.images[i].corrected);
        EXPECT_EQ(read.images[i].stored, written.images[i].stored);
        EXPECT_EQ(read.images[i].newSOPInstanceUID, written.images[i].newSOPInstanceUID);
        EXPECT_EQ(read.images[i].newSeriesInstanceUID, written.images[i].newSeriesInstanceUID);
        EXPECT_EQ(read.images[i].confirmed, written.images[i].confirmed);
    }
    EXPECT_EQ(read.commitmentTransactionUID, written.commitmentTransactionUID);
    EXPECT_EQ(read.relabelledAt, written.relabelledAt);
}

// How far the write of the next state got when the program died.
enum class CrashPoint { BeforeWriting, PartOfNewFile, NewFileNotRenamed, AfterRename };

// A transition from the state already on disk to the one being written.
struct Step {
    JobState from;
    JobState to;
};

// Found by gtest through argument-dependent lookup for PrintToString and the test's trace; the
// array is indexed by the enumerator's value, so its order must follow the enum's.
void PrintTo(CrashPoint point, std::ostream* out) {
    const char* names[] = {"before writing", "part of the new file", "new file not renamed", "after the rename"};
    *out << names[static_cast<int>(point)];
}

// Returns exactly what writeJournal writes, so the crash simulations put down the real encoding;
// an unreadable file yields an empty array.
QByteArray encoded(const JobJournal& journal) {
    // The bytes writeJournal puts down, taken from a scratch folder.
    QTemporaryDir scratch;
    writeJournal(scratch.path(), journal);
    QFile file(journalPath(scratch.path()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Leaves the folder as a process dying at the given point would: the replacement file absent, half
// written (a 1000-byte encoding gives its first 500), complete but not renamed, or the whole write
// done. An ASSERT failure here leaves only this helper.
void crashWhileWriting(const QString& folder, const JobJournal& next, CrashPoint point) {
    const QByteArray bytes = encoded(next);
    QFile fresh(replacementOf(journalPath(folder)));
    switch (point) {
    case CrashPoint::BeforeWriting:
        return;
    case CrashPoint::PartOfNewFile:
        ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
        fresh.write(bytes.left(bytes.size() / 2));
        return;
    case CrashPoint::NewFileNotRenamed:
        ASSERT_TRUE(fresh.open(QIODevice::WriteOnly));
        fresh.write(bytes);
        return;
    case CrashPoint::AfterRename:
        writeJournal(folder, next);
        return;
    }
}

// Five transitions times four crash points: twenty cases, each in a fresh folder holding the
// previous state.
TEST(Journal, AfterACrashAtAnyPointOfAWriteReadsBackAWholeState) {
    const Step steps[] = {{JobState::Received, JobState::Relabelled},
                          {JobState::Relabelled, JobState::RowDeleted},
                          {JobState::RowDeleted, JobState::SendAttempted},
                          {JobState::SendAttempted, JobState::Committed},
                          {JobState::Committed, JobState::Done}};
    const CrashPoint points[] = {CrashPoint::BeforeWriting, CrashPoint::PartOfNewFile, CrashPoint::NewFileNotRenamed,
                                 CrashPoint::AfterRename};
    for (const Step& step : steps) {
        for (const CrashPoint point : points) {
            SCOPED_TRACE(jobStateName(step.from).toStdString() + " -> " + jobStateName(step.to).toStdString() + ", " +
                         ::testing::PrintToString(point));
            QTemporaryDir folder;
            writeJournal(folder.path(), journalAt(step.from));
            crashWhileWriting(folder.path(), journalAt(step.to), point);
            // Only a completed rename moves the journal on; at the three earlier points the
            // previous state must read back, even with a complete replacement file lying beside
            // it.
            const JobState expected = point == CrashPoint::AfterRename ? step.to : step.from;
            expectSame(readJournal(folder.path()), journalAt(expected));
        }
    }
}

// A folder named as the replacement file makes opening it for writing fail; the error must be
// FileAccess and name that file, and the journal must still read as before.
TEST(Journal, AWriteThatFailsLeavesThePreviousStateAndSaysWhy) {
    QTemporaryDir folder;
    writeJournal(folder.path(), journalAt(JobState::Relabelled));
    // A folder where the new file belongs: it cannot be opened for writing.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("journal.json.new")));
    try {
        writeJournal(folder.path(), journalAt(JobState::RowDeleted));
        // ADD_FAILURE rather than FAIL, so the check of the previous state after the try still
        // runs.
        ADD_FAILURE() << "the write succeeded";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), int(ErrorNumber::FileAccess));
        EXPECT_TRUE(error.description().contains(QStringLiteral("journal.json.new"))) << error.description().toStdString();
    }
    expectSame(readJournal(folder.path()), journalAt(JobState::Relabelled));
}

// Truncated JSON, a state name the reader does not know, and a state past Received that lacks the
// new identifiers: each must throw MorvaneError instead of yielding a partial journal.
TEST(Journal, AJournalThatCannotBeFinishedAsItBeganIsRefused) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const Case cases[] = {
        {"not JSON", "{\"state\": \"relab"},
        {"unknown state", R"({"state": "halfway", "originalStudyInstanceUID": "1.2"})"},
        {"past received without new identifiers", R"({"state": "row-deleted", "originalStudyInstanceUID": "1.2"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QFile file(journalPath(folder.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        EXPECT_THROW(readJournal(folder.path()), MorvaneError);
    }
}

// Parses writeJournal's real output so a case can alter a single key; bytes that do not parse give
// an empty object.
QJsonObject writtenObject(const JobJournal& journal) { return QJsonDocument::fromJson(encoded(journal)).object(); }

// Writes straight to the journal path, past writeJournal, so the reader meets content writeJournal
// would never produce.
void putJournal(const QString& folder, const QJsonObject& object) {
    QFile file(journalPath(folder));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

// A journal this program did not write as it reads it is refused with a report that
// names it, and nothing of it is guessed: not the format, not a missing key.
TEST(Journal, OfAnUnknownFormatOrWithAKeyMissingOrOfTheWrongKindIsRefusedNamingWhy) {
    using Change = std::function<void(QJsonObject&)>;
    // Change builders: without drops a key, set inserts or overwrites one, and inFirst applies a
    // change to the first element of an array-valued key.
    const auto without = [](const char* key) { return Change([key](QJsonObject& o) { o.remove(QLatin1String(key)); }); };
    const auto set = [](const char* key, QJsonValue value) {
        return Change([key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); });
    };
    const auto inFirst = [](const char* arrayKey, Change change) {
        return Change([arrayKey, change](QJsonObject& o) {
            // QJsonObject and QJsonArray values are copies, so the edited element must be put back
            // into the array and the array back into the object. The array must not be empty:
            // journalAt(RowDeleted) has two images and two corrections.
            QJsonArray array = o.value(QLatin1String(arrayKey)).toArray();
            QJsonObject first = array.first().toObject();
            change(first);
            array.replace(0, first);
            o.insert(QLatin1String(arrayKey), array);
        });
    };
    struct Case {
        const char* name;
        Change change;
        const char* named; // what the report must name
    };
    // journalFormat + 1 must be reported as "Format 6", which ties this table to journalFormat
    // being 5. Later cases drop keys that are required from a given format on, or give a value of
    // the wrong JSON type or range.
    const Case cases[] = {
        {"a newer format", set(journalKey::format, journalFormat + 1), "Format 6"},
        {"format 0", set(journalKey::format, 0), "Format 0"},
        {"a format that is text", set(journalKey::format, QStringLiteral("2")), "Format"},
        {"no state", without(journalKey::state), "state"},
        {"no original study", without(journalKey::originalStudyInstanceUID), "originalStudyInstanceUID"},
        {"no UID map", without(journalKey::uidMap), "uidMap"},
        {"no corrections", without(journalKey::corrections), "corrections"},
        {"no patient ID before", without(journalKey::patientIdBefore), "patientIdBefore"},
        {"no patient name before", without(journalKey::patientNameBefore), "patientNameBefore"},
        {"no images", without(journalKey::images), "images"},
        {"no last error in format 2", without(journalKey::lastError), "lastError"},
        {"no commitment transaction in format 4", without(journalKey::commitmentTransactionUID), "commitmentTransactionUID"},
        {"no time of the corrections in format 5", without(journalKey::relabelledAt), "relabelledAt"},
        {"images corrected as they are sent, at no time",
         [](QJsonObject& o) {
             // An empty corrected path together with an empty correction time must be refused, and
             // the report must name relabelledAt.
             o.insert(QLatin1String(journalKey::relabelledAt), QString());
             QJsonArray images = o.value(QLatin1String(journalKey::images)).toArray();
             QJsonObject first = images.first().toObject();
             first.insert(QLatin1String(journalKey::corrected), QString());
             images.replace(0, first);
             o.insert(QLatin1String(journalKey::images), images);
         },
         "relabelledAt"},
        {"an image without its corrected copy", inFirst(journalKey::images, without(journalKey::corrected)), "corrected"},
        {"an image whose stored is text", inFirst(journalKey::images, set(journalKey::stored, QStringLiteral("true"))),
         "stored"},
        {"a correction without its value", inFirst(journalKey::corrections, without(journalKey::value)), "value"},
        {"a correction with a group beyond 16 bits", inFirst(journalKey::corrections, set(journalKey::group, 70000)),
         "group"},
    };
    // Each case starts from a fresh RowDeleted encoding with exactly one change; every refusal
    // must be FileAccess and name both the key and journal.json.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QJsonObject object = writtenObject(journalAt(JobState::RowDeleted));
        c.change(object);
        putJournal(folder.path(), object);
        try {
            readJournal(folder.path());
            ADD_FAILURE() << "read";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), int(ErrorNumber::FileAccess));
            EXPECT_TRUE(error.description().contains(QLatin1String(c.named))) << error.description().toStdString();
            EXPECT_TRUE(error.description().contains(QStringLiteral("journal.json"))) << error.description().toStdString();
        }
    }
}

// Journals of earlier programs: format 1 (no format number, no "lastError"), format 2
// (no identifiers and confirmation per image), format 3 (no commitment transaction) and
// format 4 (no time of the corrections: every image has its corrected copy) are read
// with what they hold.
TEST(Journal, OfAnEarlierFormatIsReadWithWhatItHolds) {
    // Each older format is made by stripping newer fields in turn. Format 4 drops the correction
    // time, 3 also the commitment transaction, 2 also each image's new UIDs and confirmation, and
    // 1 also the format number and lastError.
    for (const int format : {1, 2, 3, 4}) {
        SCOPED_TRACE(format);
        QTemporaryDir folder;
        // SendAttempted carries a commitment transaction and a stored image, so dropping those
        // fields is visible in what is read back.
        QJsonObject object = writtenObject(journalAt(JobState::SendAttempted));
        object.remove(QLatin1String(journalKey::relabelledAt));
        JobJournal expected = journalAt(JobState::SendAttempted);
        expected.relabelledAt = QDateTime();
        if (format == 4) {
            object.insert(QLatin1String(journalKey::format), 4);
            putJournal(folder.path(), object);
            expectSame(readJournal(folder.path()), expected);
            continue;
        }
        object.remove(QLatin1String(journalKey::commitmentTransactionUID));
        expected.commitmentTransactionUID.clear();
        if (format == 3) {
            object.insert(QLatin1String(journalKey::format), 3);
            putJournal(folder.path(), object);
            expectSame(readJournal(folder.path()), expected);
            continue;
        }
        QJsonArray images = object.value(QLatin1String(journalKey::images)).toArray();
        // Assigning through QJsonValueRef writes back into this copy of the array, which then
        // replaces the object's images.
        for (QJsonValueRef image : images) {
            QJsonObject older = image.toObject();
            for (const char* key : {journalKey::newSOPInstanceUID, journalKey::newSeriesInstanceUID, journalKey::confirmed})
                older.remove(QLatin1String(key));
            image = older;
        }
        object.insert(QLatin1String(journalKey::images), images);
        if (format == 1) {
            object.remove(QLatin1String(journalKey::format));
            object.remove(QLatin1String(journalKey::lastError));
        } else {
            object.insert(QLatin1String(journalKey::format), 2);
        }
        putJournal(folder.path(), object);
        // Only the per-image UIDs are cleared in the expected journal: at SendAttempted no image
        // is confirmed, so a missing confirmation must read as false.
        for (JournalImage& image : expected.images)
            image.newSOPInstanceUID = image.newSeriesInstanceUID = QString();
        expectSame(readJournal(folder.path()), expected);
    }
}

// Beyond the round trip, the written format number must equal journalFormat.
TEST(Journal, KeepsTheLastFailure) {
    QTemporaryDir folder;
    JobJournal journal = journalAt(JobState::RowDeleted);
    journal.lastError = QStringLiteral("1006 - Das Archiv hat die Verbindung getrennt.");
    writeJournal(folder.path(), journal);
    EXPECT_EQ(readJournal(folder.path()).lastError, journal.lastError);
    EXPECT_EQ(writtenObject(journal).value(QLatin1String(journalKey::format)).toInt(), journalFormat);
}

// Job data must stay closed to others: folders 0770, the journal 0660 both when created and after
// a replacing write, with no replacement file left over. Then jobFolders lists just this job and
// removeJobFolder deletes it.
TEST(Spool, AJobFolderAndItsJournalAreNeverOpenToOthers) {
    TempAppDir app;
    const QString job = createJobFolder(original);
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(spoolFolder()), 0770u);
    EXPECT_EQ(modeOf(job), 0770u);
    EXPECT_EQ(modeOf(receivedFolder(job)), 0770u);
    EXPECT_EQ(modeOf(journalPath(job)), 0660u);
    writeJournal(job, journalAt(JobState::Relabelled));
    EXPECT_EQ(modeOf(journalPath(job)), 0660u);
    EXPECT_FALSE(QFile::exists(replacementOf(journalPath(job))));
    expectSame(readJournal(job), journalAt(JobState::Relabelled));

    EXPECT_EQ(jobFolders(), QStringList{job});
    removeJobFolder(job);
    EXPECT_TRUE(jobFolders().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(job));
}

// The installed program finds Spool/ shared with its group (root:morvane, 2770): it
// leaves that folder alone, and its job folders keep the group's setgid bit.
TEST(Spool, AGroupSharedSpoolKeepsItsModeAndItsJobFoldersTheGroup) {
    TempAppDir app;
    ASSERT_TRUE(QDir().mkdir(spoolFolder()));
    // chmod after mkdir, since mkdir's mode goes through the umask; 02770 includes the setgid bit.
    ASSERT_EQ(::chmod(QFile::encodeName(spoolFolder()).constData(), 02770), 0);
    const QString job = createJobFolder(original);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(spoolFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    ASSERT_EQ(::stat(QFile::encodeName(job).constData(), &info), 0);
    // The job folder must carry the setgid bit as well.
    EXPECT_EQ(info.st_mode & 07777, 02770u);
}


// The flush before the row deletion skips only what the background flush wrote: an
// image that came after it started, or a job of a program that ran before a restart,
// is flushed then.
TEST(Spool, TheBackgroundFlushNamesOnlyTheImagesItWrote) {
    TempAppDir app;
    const QString job = createJobFolder(original);
    const QString notFlushed = createJobFolder(original + QStringLiteral(".2"));
    const auto putImage = [](const QString& folder, const QString& name) {
        QFile file(receivedFolder(folder) + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("DICM");
    };
    putImage(job, QStringLiteral("00001.dcm"));
    putImage(job, QStringLiteral("00002.dcm"));
    flushReceivedInBackground(job);
    // Snapshot taken before the third image is put in the folder.
    const QSet<QString> flushed = receivedFilesFlushed(job);
    putImage(job, QStringLiteral("00003.dcm"));

    EXPECT_EQ(flushed, (QSet<QString>{QStringLiteral("00001.dcm"), QStringLiteral("00002.dcm")}));
    // The recorded set stays as it was after 00003.dcm arrives, and a folder never flushed in the
    // background reports nothing.
    EXPECT_EQ(receivedFilesFlushed(job), flushed);
    EXPECT_TRUE(receivedFilesFlushed(notFlushed).isEmpty());
}

} // namespace
} // namespace morvane::test
