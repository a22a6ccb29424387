// Reading a DICOM date (DA): what the study list, the fields and the birth date share.
#include "dicom/DicomDates.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(DicomDates, EightDigitsOfARealDayAreThatDay) {
    EXPECT_EQ(dateFromDicom(QStringLiteral("20240229")), QDate(2024, 2, 29));
    EXPECT_EQ(dateFromDicom(QStringLiteral("19000101")), QDate(1900, 1, 1));
    EXPECT_EQ(dateFromDicom(QStringLiteral(" 20231231 ")), QDate(2023, 12, 31)) << "padding is not part of the date";
}

TEST(DicomDates, AnythingElseIsNoDate) {
    for (const char* text : {"", "2024022", "202402290", "20230229", "20241301", "20240132", "2024-2-1", "-0240229",
                             "+2024022", "2024 229", "24.02.2024", "ABCDEFGH"})
        EXPECT_EQ(dateFromDicom(QString::fromLatin1(text)), std::nullopt) << text;
}
