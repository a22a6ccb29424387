// The image accessors read and write text in UTF-8 whatever character set the
// file came in, and dates, missing attributes and files fail or read as promised.
#include "dicom/Image.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace morvane;
using namespace morvane::test;

namespace {

// Gives each test its own temporary directory, so images made by make() and the file written by
// reread() never collide with those of another test.
class ImageTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    Image make(const ImageRecipe& recipe) { return StudyFactory::makeImage(recipe, dir.path()); }
    // Every call writes the same "reread.dcm" and overwrites the one before it. What a test then
    // checks has gone through a real save and load, not just the data set held in memory.
    Image reread(const Image& image) {
        const QString path = dir.filePath(QStringLiteral("reread.dcm"));
        image.saveToFile(path);
        return Image::fromFile(path);
    }
};

struct CharacterSetCase {
    // An empty QString here means the recipe declares no Specific Character Set at all.
    const char* name;
    QString characterSet;
};

TEST_F(ImageTest, TextWithUmlautsReadsTheSameFromEveryCharacterSet) {
    const std::vector<CharacterSetCase> cases = {
        {"Latin-1 declared as ISO_IR 100", QStringLiteral("ISO_IR 100")},
        {"UTF-8 declared as ISO_IR 192", QStringLiteral("ISO_IR 192")},
        {"Latin-1 without any declaration", QString()},
    };
    // The same German text is stored under each declaration in turn. Every accessor must give back
    // the exact QString it was given, so a wrong decoding of even one umlaut fails the case named
    // in the message.
    for (const CharacterSetCase& c : cases) {
        ImageRecipe recipe;
        recipe.characterSet = c.characterSet;
        recipe.patientName = QStringLiteral("Müller-Lüdenscheidt^Jürgen");
        recipe.patientID = QStringLiteral("ÄÖÜ-ß-1");
        recipe.studyDescription = QStringLiteral("Schilddrüse größer");
        const Image image = make(recipe);
        EXPECT_EQ(image.PatientName(), recipe.patientName) << c.name;
        EXPECT_EQ(image.PatientID(), recipe.patientID) << c.name;
        EXPECT_EQ(image.StudyDescription(), recipe.studyDescription) << c.name;
        // Reading by tag (0010,0010) goes through the generic path and must decode just like
        // PatientName().
        EXPECT_EQ(image.GetAttribute(0x0010, 0x0010).Value, recipe.patientName) << c.name;
    }
}

struct BirthDateCase {
    const char* name;
    QString stored;
    std::optional<QDate> expected;
};

TEST_F(ImageTest, BirthDateReadsAsDateOnlyWhenItIsOne) {
    const std::vector<BirthDateCase> cases = {
        {"valid", QStringLiteral("19800102"), QDate(1980, 1, 2)},
        {"leap day", QStringLiteral("20000229"), QDate(2000, 2, 29)},
        {"empty", QString(), std::nullopt},
        {"with dashes", QStringLiteral("1980-01-02"), std::nullopt},
        {"month 13", QStringLiteral("19801302"), std::nullopt},
        {"no leap day", QStringLiteral("19990229"), std::nullopt},
        {"too short", QStringLiteral("198001"), std::nullopt},
        {"letters", QStringLiteral("1980O102"), std::nullopt},
    };
    // PatientBirthDate() returns the stored text unchanged, even when it is not a date.
    // PatientBirthDateValue() yields a date only for a real eight-digit day: "19990229" fails
    // because 1999 has no leap day, and "1980O102" fails because it holds a letter O.
    for (const BirthDateCase& c : cases) {
        ImageRecipe recipe;
        recipe.patientBirthDate = c.stored;
        const Image image = make(recipe);
        EXPECT_EQ(image.PatientBirthDate(), c.stored) << c.name;
        EXPECT_EQ(image.PatientBirthDateValue(), c.expected) << c.name;
    }
}

TEST_F(ImageTest, WrittenBirthDateIsDicomTextOrEmpty) {
    Image image = make({});
    // A QDate is written as DICOM DA text, with no separators: 31 Dec 1955 becomes "19551231".
    image.SetPatientBirthDate(QDate(1955, 12, 31));
    EXPECT_EQ(reread(image).PatientBirthDate(), QStringLiteral("19551231"));
    // Clearing with nullopt keeps (0010,0030) in the data set with an empty value; the next three
    // checks hold it to that.
    image.SetPatientBirthDate(std::nullopt);
    const Image noDate = reread(image);
    EXPECT_TRUE(noDate.HasAttribute(0x0010, 0x0030)) << "no date is an empty value, not a missing attribute";
    EXPECT_EQ(noDate.PatientBirthDate(), QString());
    EXPECT_EQ(noDate.PatientBirthDateValue(), std::nullopt);
}

TEST_F(ImageTest, UmlautsWrittenIntoAnAsciiImageSurviveTheFile) {
    ImageRecipe recipe;
    // With the declaration cleared, the image starts out as ASCII only, with no (0008,0005).
    recipe.characterSet.clear(); // an ASCII-only image without Specific Character Set
    Image image = make(recipe);
    image.SetPatientName(QStringLiteral("Größe^Änne"));
    image.SetStudyDescription(QStringLiteral("Nachuntersuchung Hüfte"));
    const Image back = reread(image);
    EXPECT_EQ(back.PatientName(), QStringLiteral("Größe^Änne"));
    EXPECT_EQ(back.StudyDescription(), QStringLiteral("Nachuntersuchung Hüfte"));
    // Storing non-ASCII text must leave the file declaring UTF-8 as "ISO_IR 192". Without that,
    // the umlauts above would not read back the same.
    EXPECT_EQ(back.GetAttribute(0x0008, 0x0005).Value, QStringLiteral("ISO_IR 192"));
}

TEST_F(ImageTest, AttributesAreSetAndReadAsText) {
    Image image = make({});
    // The attribute collection and the image's own SetAttribute write into the same data set, so
    // either one can be read back through the other.
    image.GetAttributes().SetAttribute(0x0008, 0x0050, QStringLiteral("ACC-77"));
    image.SetAttribute(0x0008, 0x0060, QStringLiteral("US"));
    EXPECT_EQ(image.GetAttributes().GetAttribute(0x0008, 0x0050).Value, QStringLiteral("ACC-77"));
    // A multi-valued attribute reads as one string with its values joined by a backslash.
    EXPECT_EQ(image.GetAttribute(0x0008, 0x0008).Value, QStringLiteral("ORIGINAL\\PRIMARY")) << "all values, joined";
    const Attribute attribute = image.GetAttribute(0x0008, 0x0060);
    EXPECT_EQ(attribute.group, 0x0008);
    EXPECT_EQ(attribute.element, 0x0060);
}

TEST_F(ImageTest, MissingAttributeIsADataError) {
    const Image image = make({});
    EXPECT_FALSE(image.HasAttribute(0x0010, 0x1030));
    // GetAttribute on an absent tag must throw ErrorNumber::DicomData naming the tag as
    // "(gggg,eeee)". Returning an empty value instead reaches FAIL().
    try {
        image.GetAttribute(0x0010, 0x1030);
        FAIL() << "a missing attribute must not read as empty";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::DicomData));
        EXPECT_TRUE(error.description().contains(QStringLiteral("(0010,1030)"))) << error.description().toStdString();
    }
    // The named accessors do not throw: PatientSex reads the factory's "M", and a
    // default-constructed Image gives an empty name.
    EXPECT_EQ(image.PatientSex(), QStringLiteral("M"));
    EXPECT_EQ(Image().PatientName(), QString()) << "the named accessors read a missing value as empty";
}

struct BadFileCase {
    const char* name;
    QByteArray content; // empty: no file at all
    ErrorNumber expected;
};

TEST_F(ImageTest, UnreadableFilesFailWithTheirCause) {
    const std::vector<BadFileCase> cases = {
        {"missing file", {}, ErrorNumber::FileAccess},
        {"not DICOM", QByteArray("this is a text file, not an image\n").repeated(20), ErrorNumber::DicomData},
    };
    for (const BadFileCase& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // An empty content writes nothing, so the path does not exist when fromFile runs.
        if (!c.content.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The text is 34 bytes repeated 20 times, 680 bytes in all, and has no DICOM
            // structure.
            file.write(c.content);
        }
        // Each cause must map to its own ErrorNumber, a missing file to FileAccess and a non-DICOM
        // file to DicomData, and both errors must name the path.
        try {
            Image::fromFile(path);
            ADD_FAILURE() << c.name << " was read";
        } catch (const MorvaneError& error) {
            EXPECT_EQ(error.number(), static_cast<int>(c.expected)) << c.name;
            EXPECT_TRUE(error.description().contains(path)) << c.name;
        }
    }
}

TEST_F(ImageTest, JpegImageKeepsItsTransferSyntaxThroughAFile) {
    ImageRecipe recipe;
    recipe.jpegBaseline = true;
    recipe.rgb = true;
    const Image image = make(recipe);
    // 1.2.840.10008.1.2.4.50 is the DICOM transfer syntax for JPEG Baseline; saving and loading
    // must keep it rather than decompress.
    EXPECT_EQ(image.TransferSyntaxUID(), QStringLiteral("1.2.840.10008.1.2.4.50"));
    const Image back = reread(image);
    EXPECT_EQ(back.TransferSyntaxUID(), QStringLiteral("1.2.840.10008.1.2.4.50"));
    EXPECT_EQ(back.SOPInstanceUID(), image.SOPInstanceUID());
    EXPECT_GT(back.encodedSize(), 0);
}

TEST_F(ImageTest, CloneIsIndependent) {
    const Image original = make({});
    // clone() must copy deeply: renaming the copy and giving it a new SOP Instance UID leaves the
    // original's "Muster^Max" and its UID as they were.
    Image copy = original.clone();
    copy.SetPatientName(QStringLiteral("Kopie^Karl"));
    copy.SetSOPInstanceUID(QStringLiteral("1.2.3"));
    EXPECT_EQ(original.PatientName(), QStringLiteral("Muster^Max"));
    EXPECT_NE(original.SOPInstanceUID(), QStringLiteral("1.2.3"));
}

} // namespace
