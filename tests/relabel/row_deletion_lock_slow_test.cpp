// A lock on tblStudies (a backup, another client's transaction) while the operator
// presses "Studie senden": the row deletion gives up after its fixed bound with one
// report, nothing is deleted, the job stays before the deletion, and the next press
// once the lock is gone finishes the job. Slow: it waits out the bound.
#include "config/Settings.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/Workplace.h"
#include "job/Journal.h"
#include "job/Spool.h"
#include "relabel/ArchiveDatabase.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLineEdit>

using namespace morvane;
using namespace morvane::test;

namespace {

TEST(RowDeletion, HeldByALockedTableEndsWithinItsBoundAndTheNextPressFinishesTheJob) {
    PostgresServer database;
    Workplace place;
    database.useAsArchive(Settings);
    const std::vector<ImageRecipe> study =
        place.storeStudy(StudyFactory::threeImagesTwoSeries(StudyFactory::ultrasoundOfToday(QStringLiteral("Gesperrt^Gabi"))));
    database.setStudies({study[0].studyInstanceUID});
    place.showStudies();
    place.retrieveRow(1);
    const QString job = place.window->retrieval().jobFolder;
    place.window->txtSurName()->setText(QStringLiteral("Entsperrt"));
    place.window->txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));

    database.holdStudiesTableLock();
    {
        const ReportWatch watch(place.app);
        QElapsedTimer pressed;
        pressed.start();
        place.send();
        // Generous: only a deletion that waits for the lock itself comes near it.
        EXPECT_LT(pressed.elapsed(), 3 * 1000 * ArchiveConnection::statementTimeoutSeconds);
        EXPECT_TRUE(watch.oneReport(QStringLiteral("UpdateDB"), ErrorNumber::DatabaseStatement));
        EXPECT_TRUE(watch.text().contains(QStringLiteral("nicht innerhalb von 30 Sekunden"))) << watch.text().toStdString();
    }
    database.releaseStudiesTableLock();
    EXPECT_EQ(database.studyUids(), QStringList{study[0].studyInstanceUID}) << "nothing deleted";
    EXPECT_EQ(readJournal(job).state, JobState::Relabelled);
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Entsperrt^Gabi")), 0) << "nothing sent";

    place.app.clearMessages();
    place.send();
    ASSERT_EQ(place.app.messages().size(), 1u);
    EXPECT_EQ(place.app.messages()[0].text, QStringLiteral("Die Studie wurde erfolgreich gesendet."));
    EXPECT_TRUE(database.studyUids().isEmpty());
    EXPECT_EQ(place.archive->instancesOfPatient(QStringLiteral("Entsperrt^Gabi")), 3);
    EXPECT_TRUE(jobFolders().isEmpty());
}

} // namespace
