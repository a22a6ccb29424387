// "Patient suchen …" through the real main window: a study acquired under an
// emergency placeholder is retrieved, the right patient is found in a real Orthanc
// archive (by ID, by name with and without wildcard, with umlauts) or in its
// worklist, chosen, and sent; the fields that differ from the study are marked.
#include "widgets/FieldChangeMarks.h"
#include "widgets/NullableDateEdit.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/ModalDialogs.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/ReportWatch.h"
#include "fixtures/Workplace.h"
#include "log/Procedures.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace morvane;
using namespace morvane::test;

namespace {

// What the dialog showed after one search.
struct Shown {
    // One entry per row of lstMatches, with cells in the column order that Column numbers.
    QList<QStringList> rows; // the cells of each row
    QString notice;
    QStringList column(int index) const {
        // QStringList::value gives an empty string for a short row instead of reading out of
        // range.
        QStringList cells;
        for (const QStringList& row : rows)
            cells << row.value(index);
        return cells;
    }
};

// Indices of the lstMatches columns. For an archive patient, Procedure and Time stay empty; only a
// worklist entry fills them.
enum Column { Name, GivenName, PatientId, BirthDate, Sex, Procedure, Time };

// DICOM form yyyyMMdd. Studies with this date stay out of today's list but can still be found by
// the patient search.
QString yesterday() { return QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")); }

class PatientSearch : public ::testing::Test {
protected:
    // The hook points the archive's worklist folder at worklists. That member is declared before
    // place, so it already exists when the hook runs.
    PatientSearch()
        : place({}, [this](OrthancServer::Options& options) { options.worklistFolder = worklists.path(); }) {}

    // Order matters: the placeholder is stored for today and the two patients for yesterday, so
    // the list shows exactly one row. Row 1 is then retrieved, and every test starts with the
    // placeholder's values in the fields.
    void SetUp() override {
        ImageRecipe placeholder = StudyFactory::ultrasoundOfToday(QStringLiteral("MUSTER^ERIKA"));
        placeholder.patientID = QStringLiteral("NOTFALL-1");
        placeholder.patientBirthDate = QStringLiteral("19700101");
        placeholder.patientSex = QStringLiteral("F");
        placeholder.studyDescription = QStringLiteral("Sonographie Abdomen");
        place.storeImage(placeholder);
        // Kept so later checks can tell the placeholder's instances from the sent study's, and so
        // it can be handed to the database.
        placeholderStudy = placeholder.studyInstanceUID;
        // Jürgen's study is stored in ISO_IR 100 and Anna's in the default ISO_IR 192, so the name
        // search meets both character sets.
        storePatient(QStringLiteral("Müller^Jürgen"), QStringLiteral("4711"), QStringLiteral("19450508"), QStringLiteral("ISO_IR 100"));
        storePatient(QStringLiteral("Müller^Anna"), QStringLiteral("4712"), QStringLiteral("19820304"));
        // The entry's last two values reach the dialog as "Sonographie Schilddrüse" in Procedure
        // and "10:15" (from 101500) in Time.
        StudyFactory::writeWorklistFile({QStringLiteral("Größe^Änne"), QStringLiteral("WL-7"), QStringLiteral("19911224"), QStringLiteral("F"),
                           QStringLiteral("Sonographie Schilddrüse"), QString(), QStringLiteral("101500")},
                          worklists.path());
        useWorklist(true);
        place.showStudies();
        // Ensures that row 1 below is the placeholder.
        ASSERT_EQ(place.window->gridView()->RowCount(), 1);
        place.retrieveRow(1);
        ASSERT_EQ(place.window->txtPatientID()->text(), QStringLiteral("NOTFALL-1"));
    }

    // An earlier study of the patient, not of today, so the list shows only the placeholder's.
    void storePatient(const QString& name, const QString& id, const QString& birthDate,
                      const QString& characterSet = QStringLiteral("ISO_IR 192")) {
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.patientName = name;
        recipe.patientID = id;
        recipe.patientBirthDate = birthDate;
        recipe.studyDate = yesterday();
        recipe.characterSet = characterSet;
        place.storeImage(recipe);
    }

    // Takes AE title, host and port from the running archive, or clears all three to leave the
    // worklist out. The cases switch it per search, so the setting takes effect at search time.
    void useWorklist(bool on) {
        Settings.Worklist.WorklistAET = on ? place.archive->aeTitle() : QString();
        Settings.Worklist.WorklistNode = on ? place.archive->host() : QString();
        Settings.Worklist.WorklistPort = on ? QString::number(place.archive->dicomPort()) : QString();
    }

    // Opens the dialog from the menu, searches for the text and takes the row (from
    // 1), or cancels with row 0; returns what the search showed.
    Shown search(const QString& text, int takeRow = 0) {
        // The handler fills shown by reference while the dialog is open. trigger() returns only
        // after Take or Cancel closes it, so shown is complete when it is returned.
        Shown shown;
        ModalWatchdog watchdog;
        whenModalOpens([&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), QStringLiteral("frmPatientSearch"));
            // As typed; QTest types no umlauts.
            child<QLineEdit>(dialog, "txtSearch")->setText(text);
            // The rows and notice are read right after Return, so the search must be finished by
            // the time keyClick returns.
            QTest::keyClick(child<QLineEdit>(dialog, "txtSearch"), Qt::Key_Return);
            auto* list = child<QTreeWidget>(dialog, "lstMatches");
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QStringList cells;
                for (int c = 0; c < list->columnCount(); ++c)
                    cells << list->topLevelItem(i)->text(c);
                shown.rows << cells;
            }
            shown.notice = child<QLabel>(dialog, "lblNotice")->text();
            // takeRow counts from 1. With 0, or a number past the last row, the dialog is
            // cancelled and no field changes.
            if (takeRow > 0 && takeRow <= list->topLevelItemCount()) {
                list->setCurrentItem(list->topLevelItem(takeRow - 1));
                child<QPushButton>(dialog, "cmdTake")->click();
            } else {
                child<QPushButton>(dialog, "cmdCancel")->click();
            }
        });
        place.window->mnuPatientSearch()->trigger();
        return shown;
    }

    // True while the field's value differs from the retrieved study's.
    bool marked(const QWidget& field) const { return place.window->changeMarks()->isMarked(field); }

    QTemporaryDir worklists;
    Workplace place;
    QString placeholderStudy;
};

struct SearchCase {
    const char* what;
    QString text;
    bool worklist;
    // Expected Patient IDs in the order the dialog lists them.
    QStringList ids; // in the list's order
    QString notice;
};

// "müller*" ignores case and finds both Müllers, with 4712 listed before 4711. "Müller, Jürgen" is
// surname, comma, given name, and needs no wildcard. Blank text or a bare "*" gets the refusal
// notice and no rows.
TEST_F(PatientSearch, FindsTheArchivesPatientsAndTheDaysWorklistEntries) {
    const QString refusal = QStringLiteral("Bitte einen Namen oder eine Patienten ID eingeben");
    const std::vector<SearchCase> cases{
        {"by ID", QStringLiteral("4711"), true, {QStringLiteral("4711")}, QStringLiteral("1 Treffer")},
        {"by name with wildcard, in small letters", QStringLiteral("müller*"), true,
         {QStringLiteral("4712"), QStringLiteral("4711")}, QStringLiteral("2 Treffer")},
        {"by whole name without wildcard", QStringLiteral("Müller, Jürgen"), true, {QStringLiteral("4711")}, QStringLiteral("1 Treffer")},
        {"in the worklist", QStringLiteral("Größe*"), true, {QStringLiteral("WL-7")}, QStringLiteral("1 Treffer")},
        {"no worklist set: its part is absent", QStringLiteral("Größe*"), false, {}, QStringLiteral("Keine Treffer")},
        {"no match", QStringLiteral("Niemand*"), true, {}, QStringLiteral("Keine Treffer")},
        {"empty search", QStringLiteral("  "), true, {}, refusal},
        {"only a wildcard", QStringLiteral("*"), true, {}, refusal},
    };
    // Spans all cases, so no search, including the refused ones, may raise a report.
    ReportWatch watch(place.app);
    for (const SearchCase& c : cases) {
        useWorklist(c.worklist);
        const Shown shown = search(c.text);
        EXPECT_EQ(shown.column(PatientId), c.ids) << c.what;
        EXPECT_EQ(shown.notice, c.notice) << c.what;
    }
    EXPECT_TRUE(watch.noReport());

    // The last case left the worklist on, yet an ID search for 4711 still lists only the archive
    // patient. That row has the birth date as dd.MM.yyyy, sex M, and empty Procedure and Time.
    const Shown archive = search(QStringLiteral("4711"));
    ASSERT_EQ(archive.rows.size(), 1);
    EXPECT_EQ(archive.rows[0], (QStringList{QStringLiteral("Müller"), QStringLiteral("Jürgen"), QStringLiteral("4711"),
                                            QStringLiteral("08.05.1945"), QStringLiteral("M"), QString(), QString()}));
    // Switched on explicitly, so the worklist row's check does not depend on which case ran last.
    useWorklist(true);
    const Shown worklist = search(QStringLiteral("WL-7"));
    ASSERT_EQ(worklist.rows.size(), 1);
    EXPECT_EQ(worklist.rows[0], (QStringList{QStringLiteral("Größe"), QStringLiteral("Änne"), QStringLiteral("WL-7"),
                                             QStringLiteral("24.12.1991"), QStringLiteral("F"),
                                             QStringLiteral("Sonographie Schilddrüse"), QStringLiteral("10:15")}));
}

TEST_F(PatientSearch, TheChosenPatientFillsThePatientFieldsMarksWhatChangesAndIsWhatTheArchiveGets) {
    PostgresServer database;
    database.useAsArchive(Settings);
    database.setStudies({placeholderStudy});
    frmMain& window = *place.window;
    // Right after retrieval every field still equals the study's value, so none is marked.
    for (QWidget* field : std::initializer_list<QWidget*>{window.txtPatientID(), window.txtSurName(), window.dtpDOB()})
        EXPECT_FALSE(marked(*field)) << "nothing differs from the retrieved study yet";

    // "Müller, J*" matches only Jürgen, because Anna's given name does not start with J, so row 1
    // is his.
    search(QStringLiteral("Müller, J*"), 1);

    EXPECT_EQ(window.txtPatientID()->text(), QStringLiteral("4711"));
    EXPECT_EQ(window.txtSurName()->text(), QStringLiteral("Müller"));
    EXPECT_EQ(window.txtName()->text(), QStringLiteral("Jürgen"));
    EXPECT_EQ(window.dtpDOB()->Value(), QDate(1945, 5, 8));
    EXPECT_EQ(window.cboSex()->currentText(), QStringLiteral("M"));
    // The search fills only patient fields: study date and description keep the placeholder's
    // values.
    EXPECT_EQ(window.txtStudyDate()->text(), QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    EXPECT_EQ(window.txtDescription()->text(), QStringLiteral("Sonographie Abdomen"));

    // before is the retrieved study's value: a marked field shows it through originalValueTip, and
    // an unmarked field has no tooltip.
    const struct {
        QWidget* field;
        QString before; // empty: not marked
    } marks[] = {{window.txtPatientID(), QStringLiteral("NOTFALL-1")}, {window.txtSurName(), QStringLiteral("MUSTER")},
                 {window.txtName(), QStringLiteral("ERIKA")},          {window.dtpDOB(), QStringLiteral("01.01.1970")},
                 {window.cboSex(), QStringLiteral("F")},               {window.txtStudyDate(), QString()},
                 {window.txtDescription(), QString()}};
    for (const auto& mark : marks) {
        EXPECT_EQ(marked(*mark.field), !mark.before.isEmpty()) << mark.field->objectName().toStdString();
        EXPECT_EQ(mark.field->toolTip(), mark.before.isEmpty() ? QString() : originalValueTip(mark.before))
            << mark.field->objectName().toStdString();
    }
    // Typed back to the study's value, a field is no longer marked.
    window.txtSurName()->setText(QStringLiteral("MUSTER"));
    EXPECT_FALSE(marked(*window.txtSurName()));
    window.txtSurName()->setText(QStringLiteral("Müller"));

    ReportWatch watch(place.app);
    place.send();
    EXPECT_EQ(place.app.messages().size(), 1u);
    QStringList sent;
    // Today's instances whose Study UID is not the placeholder's can only come from the send;
    // exactly one is expected, under 4711/Müller^Jürgen.
    for (const StoredInstance& instance : place.archive->instances())
        if (instance.tag("StudyDate") == StudyFactory::today() && instance.tag("StudyInstanceUID") != placeholderStudy)
            sent << instance.tag("PatientID") + QLatin1Char('/') + instance.tag("PatientName");
    EXPECT_EQ(sent, QStringList{QStringLiteral("4711/Müller^Jürgen")});
    EXPECT_FALSE(marked(*window.txtPatientID())) << "after the send no study is at hand";
}

TEST_F(PatientSearch, AWorklistEntryFillsThePatientFields) {
    // Surname, comma and given-name prefix find the worklist entry WL-7.
    const Shown shown = search(QStringLiteral("Größe, Ä*"), 1);
    ASSERT_EQ(shown.column(PatientId), QStringList{QStringLiteral("WL-7")});
    frmMain& window = *place.window;
    EXPECT_EQ(window.txtPatientID()->text(), QStringLiteral("WL-7"));
    EXPECT_EQ(window.txtSurName()->text(), QStringLiteral("Größe"));
    EXPECT_EQ(window.txtName()->text(), QStringLiteral("Änne"));
    EXPECT_EQ(window.dtpDOB()->Value(), QDate(1991, 12, 24));
    EXPECT_EQ(window.cboSex()->currentText(), QStringLiteral("F"));
    // The description keeps the study's value and does not take the worklist's procedure text.
    EXPECT_EQ(window.txtDescription()->text(), QStringLiteral("Sonographie Abdomen"));
}

TEST_F(PatientSearch, MoreThanFiveHundredMatchesAskToNarrowTheSearch) {
    // 501 patients are stored, one more than the 500 the dialog will list, so it shows no rows and
    // asks to narrow the search without raising a report.
    for (int i = 0; i < 501; ++i) {
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.patientName = QStringLiteral("Viele^Nr%1").arg(i);
        recipe.patientID = QStringLiteral("V-%1").arg(i);
        recipe.studyDate = yesterday();
        recipe.size = 8;
        place.storeImage(recipe);
    }
    ReportWatch watch(place.app);
    const Shown shown = search(QStringLiteral("Viele*"));
    EXPECT_TRUE(shown.rows.isEmpty());
    EXPECT_EQ(shown.notice, QStringLiteral("Bitte die Suche eingrenzen"));
    EXPECT_TRUE(watch.noReport());
    // IDs run from V-0 to V-500, so the prefix V-50 matches only V-50 and V-500.
    EXPECT_EQ(search(QStringLiteral("V-50*")).rows.size(), 2) << "V-50 and V-500";
}

TEST_F(PatientSearch, AnArchiveThatIsDownIsOneReportAndTheFieldsStay) {
    // A free loopback port where nothing listens, so the archive association fails.
    Settings.RemotePort = QString::number(freeLoopbackPort());
    ReportWatch watch(place.app);
    const Shown shown = search(QStringLiteral("müller*"));
    EXPECT_TRUE(shown.rows.isEmpty());
    EXPECT_TRUE(watch.oneReport(procedure::frmPatientSearch_cmdSearch_Click, ErrorNumber::AssociationFailed));
    // The failed search leaves the placeholder's fields as they were.
    EXPECT_EQ(place.window->txtPatientID()->text(), QStringLiteral("NOTFALL-1"));
}

} // namespace
