// Patients by C-FIND: how an operator's search text becomes matching keys, and the
// answers of a real Orthanc (patient level, in UTF-8 and in Latin-1, the day's
// worklist), of an archive that has only the Study Root model, and of one with more
// matches than the limit.
#include "net/PatientQuery.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/ScriptedArchive.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/TempAppDir.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QDate>
#include <QTemporaryDir>

#include <memory>

using namespace morvane;
using namespace morvane::test;

namespace {

// One row of the key table: the text as typed, the ID and name keys expected from it, and whether
// the keys should count as empty.
struct KeyCase {
    QString text;
    QString patientId;
    QString patientName;
    bool empty;
};

TEST(PatientSearchKeys, TheOperatorsTextBecomesMatchingKeysWithNoWildcardTheOperatorDidNotType) {
    // Traced from the rows. Leading and trailing blanks are trimmed and inner runs shrink to one
    // space, so "  Müller ,  Jörg  " gives the ID "Müller , Jörg". In the name key the comma
    // becomes the component separator ^ and the blanks around it go, giving "Müller^Jörg". ?,
    // backslash, tab and newline are dropped from both keys. = is dropped only from the name. A
    // lone "*", or "*^*", still counts as empty, as if nothing had been typed.
    const std::vector<KeyCase> cases{
        {QStringLiteral("4711"), QStringLiteral("4711"), QStringLiteral("4711"), false},
        {QStringLiteral("müller*"), QStringLiteral("müller*"), QStringLiteral("müller*"), false},
        {QStringLiteral("Müller, Jö*"), QStringLiteral("Müller, Jö*"), QStringLiteral("Müller^Jö*"), false},
        {QStringLiteral("  Müller ,  Jörg  "), QStringLiteral("Müller , Jörg"), QStringLiteral("Müller^Jörg"), false},
        {QStringLiteral("Müller,"), QStringLiteral("Müller,"), QStringLiteral("Müller"), false},
        {QStringLiteral("M?ller"), QStringLiteral("Mller"), QStringLiteral("Mller"), false},
        {QStringLiteral("A\\B*"), QStringLiteral("AB*"), QStringLiteral("AB*"), false},
        {QStringLiteral("Meier=Ideographic"), QStringLiteral("Meier=Ideographic"), QStringLiteral("MeierIdeographic"), false},
        {QStringLiteral("Mei\ter\n"), QStringLiteral("Meier"), QStringLiteral("Meier"), false},
        {QStringLiteral(""), QString(), QString(), true},
        {QStringLiteral("   "), QString(), QString(), true},
        {QStringLiteral("*"), QStringLiteral("*"), QStringLiteral("*"), true},
        {QStringLiteral("??"), QString(), QString(), true},
        {QStringLiteral("*, *"), QStringLiteral("*, *"), QStringLiteral("*^*"), true},
    };
    // Each check is tagged with the typed text, so a failing row names itself.
    for (const KeyCase& c : cases) {
        const PatientSearchKeys keys = patientSearchKeys(c.text);
        EXPECT_EQ(keys.patientId, c.patientId) << c.text.toStdString();
        EXPECT_EQ(keys.patientName, c.patientName) << c.text.toStdString();
        EXPECT_EQ(keys.isEmpty(), c.empty) << c.text.toStdString();
    }
}

TEST(PatientSearchKeys, ATextLongerThanAKeyHoldsIsRefused) {
    // A text of exactly maxSearchTextLength characters is taken; one more must throw a
    // MorvaneError numbered InvalidArgument.
    EXPECT_NO_THROW(patientSearchKeys(QString(maxSearchTextLength, QLatin1Char('x'))));
    try {
        patientSearchKeys(QString(maxSearchTextLength + 1, QLatin1Char('x')));
        ADD_FAILURE() << "a text of 65 characters was taken";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), int(ErrorNumber::InvalidArgument));
    }
}

// Sorted so results compare with the sorted expected lists whatever order the archive answers in.
QStringList idsOf(const PatientMatches& found) {
    QStringList ids;
    for (const PatientMatch& match : found.matches)
        ids << match.patientId;
    ids.sort();
    return ids;
}

// Builds the peer from the server's host, DICOM port and AE title, with MORVANE as the fourth
// value.
DicomPeer peerOf(const OrthancServer& orthanc) {
    return {orthanc.host(), orthanc.dicomPort(), orthanc.aeTitle(), QStringLiteral("MORVANE")};
}

// The default "ISO_IR 192" is DICOM's UTF-8 character set. Birth date and sex are not set here, so
// later expectations on them rest on what withNewUids({}) fills in.
ImageRecipe patient(const QString& name, const QString& id, const QString& characterSet = QStringLiteral("ISO_IR 192")) {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.patientName = name;
    recipe.patientID = id;
    recipe.characterSet = characterSet;
    return recipe;
}

// ids must be given sorted, since idsOf sorts what was found before comparing.
struct SearchCase {
    const char* what;
    QString text;
    QStringList ids; // sorted
};

// The same patients in an archive that answers in UTF-8 and in one that answers in
// Latin-1: each must come back with its name intact.
class ArchivePatients : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        OrthancServer::Options options;
        // The parameter, "Utf8" or "Latin1", becomes the encoding Orthanc answers in by default.
        options.defaultEncoding = QString::fromLatin1(GetParam());
        orthanc = std::make_unique<OrthancServer>(options);
        // Patient 4711 is stored twice, once in Latin-1 (ISO_IR 100) and once in UTF-8, so each
        // search must still list it once. Mueller^Max is there to show that "müller*" does not
        // reach a spelling without the umlaut.
        for (const ImageRecipe& recipe : {patient(QStringLiteral("Müller^Jürgen"), QStringLiteral("4711"), QStringLiteral("ISO_IR 100")),
                                          patient(QStringLiteral("Müller^Jürgen"), QStringLiteral("4711")), // a second study
                                          patient(QStringLiteral("Müller^Anna"), QStringLiteral("4712")),
                                          patient(QStringLiteral("Mueller^Max"), QStringLiteral("0815")),
                                          patient(QStringLiteral("Schäfer^Jörg"), QStringLiteral("9001"))})
            orthanc->upload(StudyFactory::writeFile(recipe, files.path()));
    }

    TempAppDir app;
    QTemporaryDir files;
    std::unique_ptr<OrthancServer> orthanc;
};

TEST_P(ArchivePatients, AreFoundByIdOrNameEachOnceWithTheirValues) {
    // "müller*" typed in lower case is expected to find the capitalised Müller names. "Müller,
    // Jü*" becomes the name key Müller^Jü* and leaves out Anna. The whole name without a wildcard
    // must match exactly.
    const std::vector<SearchCase> cases{
        {"by ID", QStringLiteral("4711"), {QStringLiteral("4711")}},
        {"by ID with wildcard", QStringLiteral("471*"), {QStringLiteral("4711"), QStringLiteral("4712")}},
        {"by name with wildcard, as typed", QStringLiteral("müller*"), {QStringLiteral("4711"), QStringLiteral("4712")}},
        {"family and given name with wildcard", QStringLiteral("Müller, Jü*"), {QStringLiteral("4711")}},
        {"whole name without wildcard", QStringLiteral("Schäfer, Jörg"), {QStringLiteral("9001")}},
        {"no match", QStringLiteral("Niemand*"), {}},
    };
    for (const SearchCase& c : cases) {
        const PatientMatches found = findArchivePatients(peerOf(*orthanc), patientSearchKeys(c.text), 500);
        EXPECT_EQ(idsOf(found), c.ids) << c.what;
        // A limit of 500 is far above the five patients stored, so no search here may report an
        // overflow.
        EXPECT_FALSE(found.moreThanLimit) << c.what;
    }

    const PatientMatches muller = findArchivePatients(peerOf(*orthanc), patientSearchKeys(QStringLiteral("4711")), 500);
    ASSERT_EQ(muller.matches.size(), 1u);
    const PatientMatch& match = muller.matches.front();
    EXPECT_EQ(match.patientName, QStringLiteral("Müller^Jürgen"));
    EXPECT_EQ(match.birthDate, QStringLiteral("19800102"));
    EXPECT_EQ(match.sex, QStringLiteral("M"));
    EXPECT_FALSE(match.fromWorklist);
}

TEST_P(ArchivePatients, MoreMatchesThanTheLimitSayTheSearchMustBeNarrowed) {
    // "M*" reaches three patients, 4711, 4712 and 0815, against a limit of 2. The flag must be
    // set, and no more than two matches may be kept.
    const PatientMatches found = findArchivePatients(peerOf(*orthanc), patientSearchKeys(QStringLiteral("M*")), 2);
    EXPECT_TRUE(found.moreThanLimit);
    EXPECT_LE(found.matches.size(), 2u);
    // The cancelled search left the archive able to answer the next one.
    EXPECT_EQ(idsOf(findArchivePatients(peerOf(*orthanc), patientSearchKeys(QStringLiteral("0815")), 2)),
              QStringList{QStringLiteral("0815")});
}

// Instances are named by their parameter, e.g.
// AnsweringIn/ArchivePatients.AreFoundByIdOrNameEachOnceWithTheirValues/Utf8.
INSTANTIATE_TEST_SUITE_P(AnsweringIn, ArchivePatients, ::testing::Values("Utf8", "Latin1"));

TEST(ArchiveWithoutPatientRoot, IsAskedAtStudyLevelAndListsEachPatientOnce) {
    TempAppDir app;
    ScriptedArchive::Script script;
    // Builds one study-level answer: the study's UID plus the patient attributes the listing
    // needs.
    const auto study = [](const QString& uid, const QString& name, const QString& id) {
        return std::vector<std::pair<QString, QString>>{{QStringLiteral("StudyInstanceUID"), uid},
                                                        {QStringLiteral("PatientName"), name},
                                                        {QStringLiteral("PatientID"), id},
                                                        {QStringLiteral("PatientBirthDate"), QStringLiteral("19600101")},
                                                        {QStringLiteral("PatientSex"), QStringLiteral("F")}};
    };
    // Three studies but two patients: two answers share ID 77 and must collapse into one match.
    script.findAnswers = {study(QStringLiteral("1.2.826.0.1.3680043.2.1143.9.1"), QStringLiteral("Öztürk^Ayşe"), QStringLiteral("77")),
                          study(QStringLiteral("1.2.826.0.1.3680043.2.1143.9.2"), QStringLiteral("Öztürk^Ayşe"), QStringLiteral("77")),
                          study(QStringLiteral("1.2.826.0.1.3680043.2.1143.9.3"), QStringLiteral("Öztürk^Deniz"), QStringLiteral("78"))};
    ScriptedArchive archive(script);
    const DicomPeer peer{QStringLiteral("127.0.0.1"), archive.port(), QStringLiteral("ARCHIV"), QStringLiteral("MORVANE")};

    const PatientMatches found = findArchivePatients(peer, patientSearchKeys(QStringLiteral("Öztürk*")), 500);

    // 77 appears once although it was answered twice.
    EXPECT_EQ(idsOf(found), (QStringList{QStringLiteral("77"), QStringLiteral("78")}));
    ASSERT_FALSE(found.matches.empty());
    // When 77 collapses, the match carries the name of its answers, unchanged.
    EXPECT_EQ(found.matches.front().patientName, QStringLiteral("Öztürk^Ayşe"));
}

TEST(Worklist, ListsTheDaysStepsOfMatchingPatientsWithProcedureAndTime) {
    TempAppDir app;
    QTemporaryDir worklists;
    // Positional fields: name, ID, birth date 19911224, sex F, procedure, an empty sixth value and
    // the scheduled time 10:15:00. This entry is expected on the current date's list.
    WorklistEntry today{QStringLiteral("Größe^Änne"), QStringLiteral("WL-7"), QStringLiteral("19911224"), QStringLiteral("F"),
                        QStringLiteral("Sonographie Schilddrüse"), QString(), QStringLiteral("101500")};
    // Same step for another patient, stored in Latin-1, so the name must come back decoded from
    // that character set.
    WorklistEntry latin1 = today;
    latin1.patientName = QStringLiteral("Größe^Jürgen");
    latin1.patientID = QStringLiteral("WL-8");
    latin1.procedure = QStringLiteral("Sonographie Nieren");
    latin1.characterSet = QStringLiteral("ISO_IR 100");
    // Matches "Größe*" by name, but is scheduled for the next day, so WL-9 must not be listed for
    // today.
    WorklistEntry tomorrow = today;
    tomorrow.patientID = QStringLiteral("WL-9");
    // DICOM dates are written yyyyMMdd, e.g. 20240102.
    tomorrow.date = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyyMMdd"));
    for (const WorklistEntry& entry : {today, latin1, tomorrow})
        StudyFactory::writeWorklistFile(entry, worklists.path());
    OrthancServer::Options options;
    options.worklistFolder = worklists.path();
    OrthancServer orthanc(options);

    // Asks the worklist for today's steps only, with room for 500 answers.
    const PatientMatches found =
        findWorklistEntries(peerOf(orthanc), patientSearchKeys(QStringLiteral("Größe*")), QDate::currentDate(), 500);

    EXPECT_EQ(idsOf(found), (QStringList{QStringLiteral("WL-7"), QStringLiteral("WL-8")}));
    for (const PatientMatch& match : found.matches) {
        EXPECT_TRUE(match.fromWorklist);
        EXPECT_EQ(match.scheduledTime, QStringLiteral("101500"));
        // Only WL-7 and WL-8 are expected, so any match that is not today's entry is compared with
        // the Latin-1 one.
        const WorklistEntry& entry = match.patientId == today.patientID ? today : latin1;
        EXPECT_EQ(match.patientName, entry.patientName);
        EXPECT_EQ(match.scheduledProcedure, entry.procedure);
        EXPECT_EQ(match.birthDate, entry.patientBirthDate);
    }
    // The same call also finds a step by the patient ID alone.
    EXPECT_EQ(idsOf(findWorklistEntries(peerOf(orthanc), patientSearchKeys(QStringLiteral("WL-8")), QDate::currentDate(), 500)),
              QStringList{QStringLiteral("WL-8")});
}

} // namespace
