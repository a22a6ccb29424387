// Generated UIDs must be unique and valid DICOM UIDs under the UUID root.
#include "dicom/UidGenerator.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSet>

using namespace morvane;

TEST(UidGenerator, HundredThousandUidsAreUniqueAndValid) {
    // Digits and dots, no empty component, no leading zero in a component.
    static const QRegularExpression validUid(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$"));
    constexpr int count = 100000;
    QSet<QString> seen;
    seen.reserve(count);
    UidGenerator& generator = uidGenerator();
    for (int i = 0; i < count; ++i) {
        const QString uid = generator.GenerateUID();
        ASSERT_TRUE(uid.startsWith(QStringLiteral("2.25."))) << uid.toStdString();
        ASSERT_LE(uid.size(), 64) << uid.toStdString();
        ASSERT_TRUE(validUid.match(uid).hasMatch()) << uid.toStdString();
        seen.insert(uid);
    }
    EXPECT_EQ(seen.size(), count);
}

TEST(UidGenerator, OneGeneratorPerRun) { EXPECT_EQ(&uidGenerator(), &uidGenerator()); }
