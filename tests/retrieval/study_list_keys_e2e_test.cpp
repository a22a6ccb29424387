// What archives leave out of a C-FIND answer, through the real main window against a
// scripted archive that answers exactly the keys it is given: a missing display key
// is an empty cell, a missing Study Instance UID leaves the answer out, and sorting
// puts empty dates and times first.
#include "fixtures/ReportWatch.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/ScriptedArchive.h"
#include "fixtures/Workplace.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

using Answer = std::vector<std::pair<QString, QString>>;


struct KeyCase {
    QString uid;        // Study Instance UID, and the answer's name in failures
    QString missingKey; // the keyword the archive leaves out
    int emptyColumn;    // the list's column that stays empty
};

// One answer per missing key, each otherwise complete.
const std::vector<KeyCase> keyCases{
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.1"), QStringLiteral("StudyTime"), 6},
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.2"), QStringLiteral("StudyDate"), 5},
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.3"), QStringLiteral("PatientBirthDate"), 4},
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.4"), QStringLiteral("PatientID"), 3},
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.5"), QStringLiteral("PatientName"), 2},
    {QStringLiteral("1.2.826.0.1.3680043.2.1143.8.6"), QString(), 0}, // nothing missing
};

Answer completeAnswer(const QString& uid, int number) {
    return {{QStringLiteral("StudyInstanceUID"), uid},
            {QStringLiteral("PatientName"), QStringLiteral("Muster^Nr%1").arg(number)},
            {QStringLiteral("PatientID"), QStringLiteral("PID-%1").arg(number)},
            {QStringLiteral("PatientBirthDate"), QStringLiteral("1980010%1").arg(number)},
            {QStringLiteral("StudyDate"), StudyFactory::today()},
            {QStringLiteral("StudyTime"), QStringLiteral("10%1000").arg(number)}};
}

Answer without(Answer answer, const QString& keyword) {
    std::erase_if(answer, [&](const auto& key) { return key.first == keyword; });
    return answer;
}

class StudyListKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedArchive::Script script;
        script.destinationPort = place.localPort;
        for (std::size_t i = 0; i < keyCases.size(); ++i)
            script.findAnswers.push_back(without(completeAnswer(keyCases[i].uid, int(i) + 1), keyCases[i].missingKey));
        // Could never be retrieved: left out of the list.
        script.findAnswers.push_back(without(completeAnswer(QString(), 9), QStringLiteral("StudyInstanceUID")));
        archive = std::make_unique<ScriptedArchive>(script);
        Settings.RemotePort = QString::number(archive->port());
    }

    int rowOf(const QString& uid) const { return int(place.column(1).indexOf(uid)) + 1; }
    const StudyGrid& grid() const { return *place.window->gridView(); }

    Workplace place;
    std::unique_ptr<ScriptedArchive> archive;
};

TEST_F(StudyListKeys, AMissingDisplayKeyIsAnEmptyCellAndAMissingStudyUidLeavesTheAnswerOut) {
    ReportWatch watch(place.app);
    place.showStudies();
    EXPECT_TRUE(watch.noReport());

    ASSERT_EQ(grid().RowCount(), int(keyCases.size()));
    for (const KeyCase& c : keyCases) {
        SCOPED_TRACE(c.missingKey.isEmpty() ? QStringLiteral("complete").toStdString() : c.missingKey.toStdString());
        const int row = rowOf(c.uid);
        ASSERT_GT(row, 0);
        for (int column = 2; column <= 6; ++column)
            EXPECT_EQ(grid().CellText(row, column).isEmpty(), column == c.emptyColumn) << "column " << column;
    }
    EXPECT_EQ(place.app.debugLines().count(QStringLiteral("Study without Study Instance UID left out of the list")), 1);
}

TEST_F(StudyListKeys, StudyDateAndTimeSortEmptyValuesFirst) {
    place.showStudies();
    ASSERT_EQ(grid().RowCount(), int(keyCases.size()));

    place.clickHeader(6);
    EXPECT_EQ(grid().CellText(1, 1), keyCases[0].uid) << "no Study Time sorts first";
    place.clickHeader(5);
    EXPECT_EQ(grid().CellText(1, 1), keyCases[1].uid) << "no Study Date sorts first";
}

} // namespace
