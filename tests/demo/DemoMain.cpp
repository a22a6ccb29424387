// morvane-demo: a local demo archive for Morvane, made of the same real peers the
// tests use: Orthanc on loopback with generated ultrasound studies of today, and a
// private PostgreSQL database TQRDB2 behind the ODBC driver name "SQL Server".
//
//   morvane-demo run <morvane executable>   starts the servers, puts a Settings.ini for
//                                            them beside the executable, runs the tool and
//                                            stops the servers when it is closed
//   morvane-demo screenshots <folder>       the same demo without a display: lists,
//                                            retrieves, corrects and sends one study in the
//                                            real main window and writes PNG files
#include "app/Desktop.h"
#include "app/frmAuthentification.h"
#include "app/frmMain.h"
#include "app/frmPatientSearch.h"
#include "retrieval/StudyReception.h"
#include "app/frmSettings.h"
#include "widgets/DicomViewer.h"
#include "widgets/StudyGrid.h"
#include "config/Settings.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/ViewerWait.h"
#include "log/AppDir.h"
#include "log/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTreeWidget>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace morvane;
using namespace morvane::test;

namespace {

// Flushed after each line so progress appears at once even when stdout is a pipe.
void say(const QString& text) { std::printf("morvane-demo: %s\n", qPrintable(text)); std::fflush(stdout); }

// DICOM DA format; 0 gives today, -1 yesterday.
QString dicomDate(int daysFromToday) { return QDate::currentDate().addDays(daysFromToday).toString(QStringLiteral("yyyyMMdd")); }

// Each call starts from fresh UIDs, so every recipe is a study of its own dated today. Names and
// descriptions are taken as UTF-8, IDs and codes as Latin-1.
ImageRecipe patient(const char* name, const char* id, const char* birthDate, const char* sex, const char* description,
                  const char* characterSet = "ISO_IR 192") {
    ImageRecipe recipe = StudyFactory::withNewUids({});
    recipe.patientName = QString::fromUtf8(name);
    recipe.patientID = QString::fromLatin1(id);
    recipe.patientBirthDate = QString::fromLatin1(birthDate);
    recipe.patientSex = QString::fromLatin1(sex);
    recipe.studyDescription = QString::fromUtf8(description);
    recipe.characterSet = QString::fromLatin1(characterSet);
    recipe.studyDate = dicomDate(0);
    recipe.size = 256;
    return recipe;
}

// The demo's studies: five ultrasound studies of today in several shapes, and a CT
// study of today and an ultrasound study of yesterday that the list must not show.
std::vector<std::vector<ImageRecipe>> demoStudies() {
    // Each inner vector is one study. fill uses its first image's study UID as that study's row in
    // tblStudies.
    std::vector<std::vector<ImageRecipe>> studies;
    // This study uses ISO_IR 100 instead of the default, so the list shows both character sets.
    studies.push_back({patient("Müller^Jörg", "0815471", "19580302", "M", "Sonographie Abdomen", "ISO_IR 100")});
    studies.push_back(StudyFactory::threeImagesTwoSeries(
        patient("Özdemir^Ayşe", "0923114", "19871123", "F", "Schilddrüse beidseits")));
    ImageRecipe jpeg = patient("Schäfer^Anna-Lena", "1002233", "20010630", "F", "Mamma rechts");
    jpeg.jpegBaseline = true;
    jpeg.rgb = true;
    studies.push_back({jpeg});
    // A still image and a loop of twelve frames, for paging through in the viewer.
    ImageRecipe still = patient("Weiß^Konrad", "1100452", "19420715", "M", "Echokardiographie");
    still.size = 128;
    // Copying the still keeps its study UID, so the loop joins the same study. It only needs a new
    // SOP instance UID and instance number 2.
    ImageRecipe cine = still;
    cine.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
    cine.instanceNumber = 2;
    cine.frames = 12;
    studies.push_back({still, cine});
    studies.push_back({patient("MUSTER^ERIKA^^^", "1200001", "19700101", "F", "Leber")});
    // Today's CT and yesterday's ultrasound study stay in the archive and the database; they are
    // there to be filtered out of the list.
    ImageRecipe ct = patient("Becker^Paul", "1300777", "19660909", "M", "CT Thorax");
    ct.modality = QStringLiteral("CT");
    studies.push_back({ct});
    ImageRecipe old = patient("Fischer^Greta", "1400888", "19930214", "F", "Niere links");
    old.studyDate = dicomDate(-1);
    studies.push_back({old});
    return studies;
}

// Takes the hash from the example Settings.ini in the source tree, so the demo opens with the same
// access code as that file.
QString accessCodeHashOfExample() {
    return ReadINI(QStringLiteral("General"), QStringLiteral("AccessCodeHash"), QString(),
                   QStringLiteral(MORVANE_SOURCE_DIR "/Settings.ini"), 256);
}

class DemoArchive {
public:
    // The local port is picked before Orthanc starts because Orthanc must know where the MORVANE
    // modality listens. Both servers must run before fill uploads and writes rows.
    DemoArchive() : localPort_(freeLoopbackPort()) {
        OrthancServer::Options options;
        options.aeTitle = QStringLiteral("ARCHIV");
        options.modalities = {{QStringLiteral("MORVANE"), localPort_}};
        options.worklistFolder = worklists_.path();
        say(QStringLiteral("starting the demo archive (Orthanc) …"));
        archive_ = std::make_unique<OrthancServer>(options);
        say(QStringLiteral("starting the demo database (PostgreSQL, TQRDB2) …"));
        database_ = std::make_unique<PostgresServer>();
        fill();
    }

    OrthancServer& archive() { return *archive_; }
    PostgresServer& database() { return *database_; }

    // Points the tool at Orthanc's DICOM port both as archive and as worklist provider, and at the
    // private database with its credentials. It also turns Debug on.
    QByteArray settings() const {
        return "[Local]\r\nLocalAET=MORVANE\r\nLocalPort=" + QByteArray::number(localPort_) +
               "\r\n[Remote]\r\nRemoteAET=ARCHIV\r\nRemoteNode=127.0.0.1\r\nRemotePort=" +
               QByteArray::number(archive_->dicomPort()) + "\r\n[General]\r\nDBServer=" + PostgresServer::host +
               "\r\nDebug=1\r\nDBUser=" + PostgresServer::user + "\r\nDBPassword=" + PostgresServer::password +
               "\r\nAccessCodeHash=" + accessCodeHashOfExample().toLatin1() +
               "\r\n[Worklist]\r\nWorklistAET=ARCHIV\r\nWorklistNode=127.0.0.1\r\nWorklistPort=" +
               QByteArray::number(archive_->dicomPort()) + "\r\n";
    }

    // The old file is removed first so a new one is created, then limited to owner read/write. The
    // method throws if the open or the write fails.
    void writeSettings(const QString& folder) const {
        const QString path = QDir(folder).filePath(QStringLiteral("Settings.ini"));
        QFile::remove(path);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(settings()) < 0)
            throw std::runtime_error("cannot write " + path.toStdString());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        say(QStringLiteral("settings for the demo written to ") + path);
    }

private:
    // Uploads every image, then writes one tblStudies row per study, the filtered ones included,
    // so both counts in the message are always equal. Two worklist entries go into the folder
    // Orthanc was given.
    void fill() {
        QStringList rows;
        for (const auto& study : demoStudies()) {
            for (const ImageRecipe& image : study)
                archive_->upload(StudyFactory::writeFile(image, files_.path()));
            rows << study.front().studyInstanceUID;
        }
        database_->setStudies(rows);
        say(QStringLiteral("%1 studies in the archive, %2 rows in tblStudies").arg(rows.size()).arg(rows.size()));
        // The same archive serves the day's worklist.
        StudyFactory::writeWorklistFile({QStringLiteral("Müller^Hannelore"), QStringLiteral("2201345"), QStringLiteral("19490417"),
                           QStringLiteral("F"), QStringLiteral("Sonographie Abdomen"), QString(), QStringLiteral("093000")},
                          worklists_.path());
        StudyFactory::writeWorklistFile({QStringLiteral("Müllner^Karl"), QStringLiteral("2201346"), QStringLiteral("19770822"),
                           QStringLiteral("M"), QStringLiteral("Sonographie Schilddrüse"), QString(), QStringLiteral("110000")},
                          worklists_.path());
    }

    // Declared first, so it is set before archive_ is built in the constructor body. The servers
    // are destroyed before the temporary folders they read from.
    int localPort_;
    QTemporaryDir files_;
    QTemporaryDir worklists_;
    std::unique_ptr<OrthancServer> archive_;
    std::unique_ptr<PostgresServer> database_;
};

// Self-pipe: the signal handler only writes a byte, and the read end wakes the Qt event loop.
int signalPipe[2] = {-1, -1};

// Only write() is called here, because a signal handler must not touch Qt; the result is ignored
// on purpose.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Ctrl+C or a kill ends the tool as closing it would, so the demo servers are
// stopped on the way out instead of being left running.
void endToolOnStopSignals(QProcess& tool) {
    // If the pipe cannot be made, the signals keep their default behaviour.
    if (::pipe(signalPipe) != 0)
        return;
    // Parented to the tool, so it is deleted with it. terminate() leads to finished, which ends
    // runTool's event loop, and then the demo's destructors stop the servers.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &tool);
    QObject::connect(notifier, &QSocketNotifier::activated, &tool, [&tool] { tool.terminate(); });
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

// The servers are up and the settings written beside the executable before the tool starts. The
// loop also ends on errorOccurred, so a failed start returns too.
int runTool(const QString& executable) {
    DemoArchive demo;
    demo.writeSettings(QFileInfo(executable).absolutePath());
    say(QStringLiteral("starting ") + executable + QStringLiteral(" — the access code of the settings is \"wendrik\""));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    endToolOnStopSignals(tool);
    QEventLoop untilEnded;
    QObject::connect(&tool, &QProcess::finished, &untilEnded, &QEventLoop::quit);
    QObject::connect(&tool, &QProcess::errorOccurred, &untilEnded, &QEventLoop::quit);
    tool.start(executable, {});
    untilEnded.exec();
    say(QStringLiteral("the tool has ended; stopping the demo servers"));
    // 0 only for a normal exit with no process error; a crash or a start failure gives 1.
    return tool.exitStatus() == QProcess::NormalExit && tool.error() == QProcess::UnknownError ? 0 : 1;
}

// Shows the window and waits 100 ms so it is painted, then grabs it. It logs either way and
// returns whether the PNG was saved.
bool save(QWidget& window, const QString& folder, const QString& name) {
    window.show();
    QTest::qWait(100);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool ok = window.grab().save(path);
    say((ok ? QStringLiteral("screenshot ") : QStringLiteral("cannot write ")) + path);
    return ok;
}

// A 30-second bound; most callers ignore the result and go on with whatever state was reached.
bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30000); }

// The viewer with the cine study: image 1, image 2, then frame 6 of the loop.
bool pageThroughTheCineStudy(frmMain& window, const QString& folder) {
    // Rows are searched from last to first, so the lowest matching row wins. Rows count from 1 and
    // 0 means not found.
    StudyGrid& grid = *window.gridView();
    int row = 0;
    for (int r = grid.RowCount(); r >= 1; --r)
        if (grid.CellText(r, 2).contains(QStringLiteral("Konrad")))
            row = r;
    if (row == 0) {
        say(QStringLiteral("the cine study is not in the list"));
        return false;
    }
    // The double-click starts the retrieval; the reception stops listening once it is complete.
    emit grid.DblClick(row, 2);
    waitFor([&] { return !window.reception()->IsListening(); });
    DicomViewer& viewer = *window.dcmViewer();
    viewer.setFocus();
    bool ok = true;
    // ok collects failures: a failed screenshot clears it, but later shots still run.
    const auto shot = [&](const QString& name) {
        waitUntilShown(viewer);
        say(QStringLiteral("viewer: ") + viewer.Caption());
        ok = save(window, folder, name) && ok;
    };
    shot(QStringLiteral("demo-viewer-1"));
    QTest::keyClick(&viewer, Qt::Key_Right);
    shot(QStringLiteral("demo-viewer-2"));
    // The archive sends the two images in an order of its own: back to the loop if
    // it came first.
    if (viewer.Caption().endsWith(QStringLiteral("Frame 1 / 1")))
        QTest::keyClick(&viewer, Qt::Key_Left);
    for (int step = 0; step < 5; ++step)
        QTest::keyClick(&viewer, Qt::Key_PageDown);
    shot(QStringLiteral("demo-viewer-3"));
    return ok;
}

// "Patient suchen" over the retrieved study: the archive's patients and the day's
// worklist entries for "Mü*", the first taken into the fields, which are marked.
bool searchAPatient(frmMain& window, const QString& folder) {
    // The dialog works on the main window's fields. True only if both screenshots were saved and
    // taking the first match accepted the dialog.
    frmPatientSearch search(&window, window.fields());
    search.txtSearch()->setText(QStringLiteral("Mü*"));
    search.cmdSearch()->click();
    say(QStringLiteral("patient search for \"Mü*\": ") + search.lblNotice()->text());
    bool ok = save(search, folder, QStringLiteral("demo-patient-search"));
    search.lstMatches()->setCurrentItem(search.lstMatches()->topLevelItem(0));
    search.cmdTake()->click();
    say(QStringLiteral("patient taken: ") + window.txtSurName()->text() + QLatin1Char(' ') + window.txtPatientID()->text());
    return save(window, folder, QStringLiteral("demo-patient-chosen")) && ok && search.result() == QDialog::Accepted;
}

// Runs headless in a temporary program folder set as the app directory. Message boxes are hooked
// so none blocks and each is logged. Then: list, retrieve row 2, dialogs, search, correct and
// send, and the loop.
int takeScreenshots(const QString& folder) {
    QDir().mkpath(folder);
    DemoArchive demo;
    QTemporaryDir programFolder;
    setAppDirForTests(programFolder.path());
    demo.writeSettings(programFolder.path());
    std::vector<ShownMessage> messages;
    setMessageBoxHook([&](const ShownMessage& message) {
        messages.push_back(message);
        say(QStringLiteral("message box \"%1\": %2").arg(message.title, message.text));
    });

    frmMain window;
    bool ok = true;
    window.cmdShowStudies()->click();
    ok = save(window, folder, QStringLiteral("demo-list")) && ok;
    say(QStringLiteral("the list shows %1 studies of today").arg(window.gridView()->RowCount()));

    // The study UID of row 2 is taken before retrieval so the final check can show whether its
    // tblStudies row remains.
    const QString study = window.gridView()->CellText(2, 1);
    emit window.gridView()->DblClick(2, 2);
    waitFor([&] { return !window.reception()->IsListening(); });
    QTest::qWait(200);
    say(QStringLiteral("retrieved %1 images of %2").arg(window.dcmViewer()->GetImages().Count()).arg(window.txtSurName()->text()));
    ok = save(window, folder, QStringLiteral("demo-retrieved")) && ok;

    // Both dialogs are shown only for their screenshots and hidden again.
    frmAuthentification password(&window);
    ok = save(password, folder, QStringLiteral("demo-password")) && ok;
    password.hide();
    frmSettings settings(&window);
    ok = save(settings, folder, QStringLiteral("demo-settings")) && ok;
    settings.hide();
    ok = searchAPatient(window, folder) && ok;

    window.txtSurName()->setText(window.txtSurName()->text() + QStringLiteral("-Korrigiert"));
    window.txtDescription()->setText(QStringLiteral("Korrigiert von Morvane"));
    const size_t before = demo.archive().instances().size();
    window.cmdSend()->click();
    // Read as soon as click() returns, so the comparison counts only what was sent by then.
    const size_t after = demo.archive().instances().size();
    say(QStringLiteral("sent: the archive held %1 instances, now %2; tblStudies still holds the retrieved study: %3")
            .arg(before)
            .arg(after)
            .arg(demo.database().studyUids().contains(study) ? QStringLiteral("yes") : QStringLiteral("no")));
    ok = save(window, folder, QStringLiteral("demo-after-send")) && ok;
    ok = pageThroughTheCineStudy(window, folder) && ok;
    // The hook captures the local messages vector, so it is removed before that vector goes away.
    setMessageBoxHook({});
    // The send counts only if the archive grew and the last message box was an information box.
    const bool sent = after > before && !messages.empty() && messages.back().icon == MessageIcon::Information;
    return ok && sent ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    prepareDesktop();
    const QStringList args = application.arguments();
    // Exactly one mode and one argument are accepted; misuse exits with 2, a thrown error with 1.
    if (args.size() != 3 || (args[1] != QLatin1String("run") && args[1] != QLatin1String("screenshots"))) {
        std::fprintf(stderr, "usage: morvane-demo run <morvane executable> | screenshots <folder>\n");
        return 2;
    }
    try {
        return args[1] == QLatin1String("run") ? runTool(args[2]) : takeScreenshots(args[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-demo: %s\n", error.what());
        return 1;
    }
}
