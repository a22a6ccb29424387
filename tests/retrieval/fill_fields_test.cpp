// FillFields and the date rules, on real widgets and real DCMTK images.
#include "widgets/NullableDateEdit.h"
#include "config/Settings.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/TempAppDir.h"
#include "retrieval/DicomDates.h"
#include "retrieval/ImageReception.h"
#include "retrieval/StudyFields.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace morvane;
using namespace morvane::test;

namespace {

// One real widget per study and patient field, owned here; all() hands out raw pointers, so a
// Fields must outlive every StudyFields built from it.
struct Fields {
    QLineEdit studyDate, patientID, surName, name, description;
    NullableDateEdit dob;
    QComboBox sex;
    Fields() {
        // Editable, so currentText() reports whatever text FillFields sets, whether or not it is
        // one of patientSexChoices().
        sex.setEditable(true);
        sex.addItems(patientSexChoices());
    }
    // Aggregate order: study date, patient ID, birth date, surname, given name, sex, description.
    // Swapping two pointers of the same widget type would still compile but fill the wrong field.
    StudyFields all() { return {&studyDate, &patientID, &dob, &surName, &name, &sex, &description}; }
};

class FillFieldsTest : public ::testing::Test {
protected:
    // Declared first, so it is built before and destroyed after the folder and the widgets; the
    // message and debug-line checks read it.
    TempAppDir app;
    QTemporaryDir folder;
    Fields fields;
    // withNewUids gives every image fresh UIDs, so images made in one loop never share them; the
    // files go under the temporary folder, which is removed with the fixture.
    Image image(const ImageRecipe& recipe) { return StudyFactory::makeImage(StudyFactory::withNewUids(recipe), folder.path()); }
};

// The name is split at '^' and only the first two parts are kept: "MUSTERMANN^ERIKA^MARIA^DR"
// gives surname MUSTERMANN and given name ERIKA; a missing or empty part gives an empty field.
TEST_F(FillFieldsTest, NameSplitsIntoFamilyAndGivenName) {
    struct Case {
        QString patientName, surName, name;
    };
    const Case cases[] = {
        {QStringLiteral("MUSTERMANN^ERIKA"), QStringLiteral("MUSTERMANN"), QStringLiteral("ERIKA")},
        {QStringLiteral("MUSTERMANN^ERIKA^MARIA^DR"), QStringLiteral("MUSTERMANN"), QStringLiteral("ERIKA")},
        {QStringLiteral("MUSTERMANN"), QStringLiteral("MUSTERMANN"), QString()},
        {QStringLiteral("^ERIKA"), QString(), QStringLiteral("ERIKA")},
        {QStringLiteral("MUSTERMANN^"), QStringLiteral("MUSTERMANN"), QString()},
        {QStringLiteral("Jäger^Björn"), QStringLiteral("Jäger"), QStringLiteral("Björn")},
    };
    for (const Case& c : cases) {
        // Pre-filled every round, so a case that expects no given name shows that FillFields
        // clears the field and does not leave an earlier study's text.
        fields.name.setText(QStringLiteral("given name of an earlier study"));
        ImageRecipe recipe;
        recipe.patientName = c.patientName;
        Image img = image(recipe);
        FillFields(img, fields.all());
        EXPECT_EQ(fields.surName.text(), c.surName) << c.patientName.toStdString();
        EXPECT_EQ(fields.name.text(), c.name) << c.patientName.toStdString();
    }
    // None of the names, including the leading '^' and the umlauts, may raise a message.
    EXPECT_TRUE(app.messages().empty());
}

TEST_F(FillFieldsTest, BirthDateWithoutAUsableValueGivesNoDate) {
    const std::pair<QString, std::optional<QDate>> cases[] = {
        {QStringLiteral("19641231"), QDate(1964, 12, 31)},
        {QString(), std::nullopt},
        {QStringLiteral("19641331"), std::nullopt},
        {QStringLiteral("1964"), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // A date is set before each case, so a nullopt result proves FillFields cleared the edit.
        // Only a complete, valid yyyyMMdd gives a date: month 13 or a bare year gives none.
        fields.dob.SetValue(QDate(2015, 4, 14));
        ImageRecipe recipe;
        recipe.patientBirthDate = value;
        Image img = image(recipe);
        FillFields(img, fields.all());
        EXPECT_EQ(fields.dob.Value(), expected) << value.toStdString();
    }
}

TEST_F(FillFieldsTest, SexAndTextsAreTakenAsTheyCome) {
    ImageRecipe recipe;
    recipe.patientSex = QStringLiteral("O");
    recipe.patientID = QStringLiteral("ÄÖÜ-1");
    recipe.studyDescription = QStringLiteral("Größe");
    recipe.studyDate = QStringLiteral("20260213");
    Image img = image(recipe);
    FillFields(img, fields.all());
    EXPECT_EQ(fields.sex.currentText(), QStringLiteral("O"));
    EXPECT_EQ(fields.patientID.text(), QStringLiteral("ÄÖÜ-1"));
    EXPECT_EQ(fields.description.text(), QStringLiteral("Größe"));
    // The DICOM study date 20260213 becomes the field text 13.02.2026 (dd.MM.yyyy); sex, ID and
    // description are copied unchanged, umlauts included.
    EXPECT_EQ(fields.studyDate.text(), QStringLiteral("13.02.2026"));
}

TEST_F(FillFieldsTest, FailureEndsOnlyFillFieldsAndIsReportedUnderItsName) {
    ImageRecipe recipe;
    Image img = image(recipe);
    Image broken; // no Study Date at all: the first step fails
    fields.patientID.setText(QStringLiteral("kept"));
    // Debug on, so the closing debug line checked below is written.
    Settings.Debug = true;
    // Started after the setup, so it counts only what ReceiveImage reports.
    const ReportWatch watch(app);
    ReceiveImage(broken, fields.all());
    // Still "kept": the failure stops FillFields before it writes any field.
    EXPECT_EQ(fields.patientID.text(), QStringLiteral("kept"));
    EXPECT_TRUE(watch.oneReport(QStringLiteral("FillFields"), ErrorNumber::DicomData));
    // The reception still reaches its closing debug line, so the failure ended only FillFields and
    // not the rest of ReceiveImage.
    EXPECT_EQ(app.debugLines().last(), QStringLiteral("Fill information fields done"));
}

// Accepted: d.M.yyyy with dots and one- or two-digit day and month, yyyyMMdd, and either with
// surrounding spaces. Refused: impossible days such as 31.02, two-digit years, dashes, slashes, a
// three-digit day and empty text.
TEST(DicomDates, StudyDateFieldAcceptsThreeFormsOnly) {
    const std::pair<const char*, std::optional<QDate>> cases[] = {
        {"13.02.2026", QDate(2026, 2, 13)}, {"3.2.2026", QDate(2026, 2, 3)}, {"20260213", QDate(2026, 2, 13)},
        {" 13.02.2026 ", QDate(2026, 2, 13)}, {"31.02.2026", std::nullopt}, {"gestern", std::nullopt},
        {"", std::nullopt}, {"13.02.26", std::nullopt}, {"2026-02-13", std::nullopt}, {"13/02/2026", std::nullopt},
        {"20261313", std::nullopt}, {"113.02.2026", std::nullopt}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(dateFromField(QString::fromLatin1(text)), expected) << text;
}

// Parsed cells are kept as QDate or QTime values; unparsable date text stays as its string.
// "101500.123" drops the fraction, and "1015" gets zero seconds.
TEST(DicomDates, ListCellsKeepDatesAndTimesAsValues) {
    EXPECT_EQ(dateCell(QStringLiteral("19800102")), QVariant(QDate(1980, 1, 2)));
    EXPECT_EQ(dateCell(QStringLiteral("kaputt")), QVariant(QStringLiteral("kaputt")));
    EXPECT_EQ(timeCell(QStringLiteral("101500.123")), QVariant(QTime(10, 15, 0)));
    EXPECT_EQ(timeCell(QStringLiteral("1015")), QVariant(QTime(10, 15, 0)));
    EXPECT_EQ(timeCell(QString()), QVariant(QString()));
}

} // namespace
