// Renders the main window and its dialogs to PNG files, for checking the look without a display:
//   morvane-screens <folder>
// Runs on a private program folder with example settings, so it neither reads nor
// writes the settings of an installed tool.
#include "app/Desktop.h"
#include "app/frmAuthentification.h"
#include "app/frmMain.h"
#include "app/frmPatientSearch.h"
#include "app/frmSettings.h"
#include "widgets/StudyGrid.h"
#include "log/AppDir.h"
#include "log/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QTime>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Shows the window, lets pending events run so it is laid out and painted, grabs it into
// "<name>.png" in the folder and prints the path; if the file cannot be written, it reports to
// stderr and returns false.
bool save(QWidget& window, const QString& folder, const QString& name) {
    window.show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Writes the example settings as CRLF-separated INI text; if the file cannot be opened, nothing is
// written and nothing is reported.
void writeExampleSettings(const QString& folder) {
    QFile file(QDir(folder).filePath(QStringLiteral("Settings.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write("[Local]\r\nLocalAET=MORVANE\r\nLocalPort=11113\r\n[Remote]\r\nRemoteAET=ARCHIV\r\n"
                   "RemoteNode=10.20.30.40\r\nRemotePort=104\r\n[General]\r\nDBServer=SQLARCHIV01\r\nDebug=1\r\n");
}

// Adds three rows in the grid's columns 1 to 6; each study date is today, so the list looks
// current on any run.
void addExampleStudies(morvane::StudyGrid& grid) {
    const struct {
        const char* name;
        const char* id;
        QDate birth;
        QTime time;
    } studies[] = {
        {"Müller^Jörg", "0815471", QDate(1958, 3, 2), QTime(8, 12, 40)},
        {"Özdemir^Ayşe", "0923114", QDate(1987, 11, 23), QTime(9, 45, 3)},
        {"Schäfer^Anna-Lena", "1002233", QDate(2001, 6, 30), QTime(11, 2, 17)},
    };
    // Counts up per row, so the three study UIDs end in .1, .2 and .3.
    int uid = 1;
    for (const auto& study : studies) {
        const int row = grid.AddRow();
        grid.SetCell(row, 1, QStringLiteral("1.2.826.0.1.3680043.10.543.%1").arg(uid++));
        grid.SetCell(row, 2, QString::fromUtf8(study.name));
        grid.SetCell(row, 3, QString::fromLatin1(study.id));
        grid.SetCell(row, 4, study.birth);
        grid.SetCell(row, 5, QDate::currentDate());
        grid.SetCell(row, 6, study.time);
    }
}

// What a search for "Mü*" lists: a worklist entry of today and two of the archive's patients.
void addExampleMatches(morvane::frmPatientSearch& search) {
    search.txtSearch()->setText(QStringLiteral("Mü*"));
    const QStringList rows[] = {
        {QStringLiteral("Müller"), QStringLiteral("Hannelore"), QStringLiteral("2201345"), QStringLiteral("17.04.1949"),
         QStringLiteral("F"), QStringLiteral("Sonographie Abdomen"), QStringLiteral("09:30")},
        {QStringLiteral("Müller"), QStringLiteral("Jörg"), QStringLiteral("0815471"), QStringLiteral("02.03.1958"),
         QStringLiteral("M"), QString(), QString()},
        {QStringLiteral("Müllner"), QStringLiteral("Karl"), QStringLiteral("2201346"), QStringLiteral("22.08.1977"),
         QStringLiteral("M"), QString(), QString()},
    };
    for (const QStringList& row : rows)
        search.lstMatches()->addTopLevelItem(new QTreeWidgetItem(row));
    // Selects the first match, the worklist entry, so the picture shows a selected row.
    search.lstMatches()->setCurrentItem(search.lstMatches()->topLevelItem(0));
    search.lblNotice()->setText(QStringLiteral("3 Treffer"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Checked after QApplication has taken its own options out of argc and argv, so only the
    // output folder must remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane-screens <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The result is not checked; a folder that cannot be made shows up as failed PNG writes.
    QDir().mkpath(folder);
    morvane::prepareDesktop();

    // Deleted with its contents when main returns, along with the example Settings.ini.
    QTemporaryDir programFolder;
    // Must come before any window is built, so that frmMain and frmSettings read the example
    // settings and not an installed tool's.
    morvane::setAppDirForTests(programFolder.path());
    writeExampleSettings(programFolder.path());
    // Message boxes are printed to stderr instead of shown, so nothing waits for a click without a
    // display.
    morvane::setMessageBoxHook([](const morvane::ShownMessage& message) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(message.text));
    });

    morvane::frmMain window;
    // The first picture is taken before any example data is filled in, showing the empty main
    // window.
    bool ok = save(window, folder, QStringLiteral("frmMain"));
    addExampleStudies(*window.gridView());
    window.txtStudyDate()->setText(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")));
    window.txtPatientID()->setText(QStringLiteral("0815471"));
    window.txtSurName()->setText(QStringLiteral("Müller"));
    window.txtName()->setText(QStringLiteral("Jörg"));
    window.cboSex()->setEditText(QStringLiteral("M"));
    window.txtDescription()->setText(QStringLiteral("Sonographie Abdomen"));
    // save runs before the && so every picture is still taken after an earlier one failed; ok
    // stays false once any failed.
    ok = save(window, folder, QStringLiteral("frmMain-filled")) && ok;

    morvane::frmAuthentification password(&window);
    ok = save(password, folder, QStringLiteral("frmAuthentification")) && ok;
    password.txtPassword()->setText(QStringLiteral("falsch"));
    // A wrong password is submitted so the next picture shows how the dialog answers it; any
    // message box it raises goes to the hook.
    password.cmdOK()->click();
    ok = save(password, folder, QStringLiteral("frmAuthentification-wrong")) && ok;
    password.hide();

    morvane::frmSettings settings(&window);
    ok = save(settings, folder, QStringLiteral("frmSettings")) && ok;
    settings.hide();

    morvane::frmPatientSearch search(&window, window.fields());
    addExampleMatches(search);
    ok = save(search, folder, QStringLiteral("frmPatientSearch")) && ok;
    // Exit code 0 only when every PNG was written, 1 otherwise; 2 is kept for a wrong call.
    return ok ? 0 : 1;
}
