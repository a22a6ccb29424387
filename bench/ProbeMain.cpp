// One measured action of Morvane, in a process of its own, driven by morvane-bench.
// It prints "name value" lines: times in milliseconds, memory in kB.
//
//   startup                    main window up to its first paint (the start main() runs)
//   startup-plain              a bare QMainWindow to its first paint, for comparison
//   query  PORT                C-FIND of today's US studies, then the list through the window
//   retrieve PORT LOCALPORT UID TARGETPORT   double click on the study's row until its association
//                              closed, then "Studie senden" to the archive on TARGETPORT until the
//                              success box: correction, row deletion, send, confirmation
//   send DIR PORT AE           the files of DIR over one association, each read as it is sent
//   grid ROWS | table ROWS     filling the study list, or a plain QTableWidget, with ROWS rows
//   viewer DIR                 the files of DIR in the window's viewer: wheel steps through the
//                              images (through the frames of a single multi-frame image), and
//                              the cine loop played for a while
//   write-loop DIR             writes the cine loop the viewer is measured on into DIR
#include "BenchCommon.h"

#include "app/Startup.h"
#include "app/frmMain.h"
#include "dicom/DicomTags.h"
#include "retrieval/StudyReception.h"
#include "widgets/DicomViewer.h"
#include "dicom/ImageRendering.h"
#include "fixtures/StudyFactory.h"
#include "net/RemoteQuery.h"
#include "job/Spool.h"
#include "widgets/StudyGrid.h"
#include "net/StudySender.h"
#include "log/AppDir.h"
#include "log/MessageBox.h"
#include "log/MorvaneError.h"
#include "config/Settings.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;

namespace {

const std::int64_t processStartNs = bench::monotonicNs();
int reportedFailures = 0;
std::int64_t sendSucceededNs = 0; // when "Studie senden" showed its success box

double msSince(std::int64_t startNs) { return static_cast<double>(bench::monotonicNs() - startNs) / 1e6; }

void print(const char* name, double value) { std::printf("%s %.3f\n", name, value); }
void print(const char* name, long long value) { std::printf("%s %lld\n", name, value); }

// What the operator would have seen in a message box goes to stderr, and the run fails.
void catchMessageBoxes() {
    setMessageBoxHook([](const ShownMessage& message) {
        std::fprintf(stderr, "message box: %s: %s\n", qPrintable(message.title), qPrintable(message.text));
        if (message.icon == MessageIcon::Critical)
            ++reportedFailures;
        if (message.text.contains(QLatin1String("erfolgreich gesendet")))
            sendSucceededNs = bench::monotonicNs();
    });
}

// The program folder with the Settings.ini the window loads at start-up.
class ProgramFolder {
public:
    explicit ProgramFolder(const QByteArray& settings) {
        QFile file(dir_.filePath(QStringLiteral("Settings.ini")));
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            qFatal("cannot write Settings.ini");
        file.close();
        setAppDirForTests(dir_.path());
    }

private:
    QTemporaryDir dir_;
};

// With the benchmark's --tls: "certificate|key|trusted certificates".
QList<QByteArray> tlsFiles() {
    QList<QByteArray> files = qgetenv("MORVANE_BENCH_TLS").split('|');
    return files.size() == 3 ? files : QList<QByteArray>{};
}

QByteArray tlsSettings() {
    const QList<QByteArray> files = tlsFiles();
    if (files.isEmpty())
        return {};
    return "[TLS]\r\nEnabled=1\r\nCertificate=" + files[0] + "\r\nPrivateKey=" + files[1] +
           "\r\nTrustedCertificates=" + files[2] + "\r\n";
}

// The query and the send run without the window's settings: the same files directly.
DicomTls benchTls() {
    DicomTls tls;
    const QList<QByteArray> files = tlsFiles();
    if (files.isEmpty())
        return tls;
    tls.enabled = true;
    tls.certificate = QString::fromLocal8Bit(files[0]);
    tls.privateKey = QString::fromLocal8Bit(files[1]);
    tls.trustedCertificates = QString::fromLocal8Bit(files[2]);
    return tls;
}

// The archive database the driver started, when it started one (the send deletes the
// study's row there): "user|password"; its port and ODBC set-up come in PGPORT and
// ODBCSYSINI.
QByteArray databaseSettings() {
    const QList<QByteArray> login = qgetenv("MORVANE_BENCH_DATABASE").split('|');
    if (login.size() != 2)
        return {};
    return "DBServer=127.0.0.1\r\nDBUser=" + login[0] + "\r\nDBPassword=" + login[1] + "\r\n";
}

QByteArray settingsFor(int archivePort, int localPort) {
    return "[Local]\r\nLocalAET=MORVANE\r\nLocalPort=" + QByteArray::number(localPort) +
           "\r\n[Remote]\r\nRemoteAET=ARCHIV\r\nRemoteNode=127.0.0.1\r\nRemotePort=" + QByteArray::number(archivePort) +
           "\r\n[General]\r\nDebug=0\r\n" + databaseSettings() + tlsSettings();
}

// Records when the window's first paint has been flushed: the paint event of the
// window starts the pass that paints all its children, the zero timer fires after it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget& window) { window.installEventFilter(this); }
    std::int64_t paintedNs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                paintedNs = bench::monotonicNs();
                QCoreApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// The program's own start (app/Startup.h, as main() runs it), or a bare window.
int startup(int argc, char** argv, bool plain) {
    QApplication application(argc, argv);
    catchMessageBoxes();
    ProgramFolder folder(settingsFor(104, 11112)); // nothing connects at start-up
    std::unique_ptr<QMainWindow> window;
    if (plain) {
        QApplication::setApplicationName(QStringLiteral("Morvane"));
        window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new QLabel(QStringLiteral("Morvane")));
        window->resize(1058, 762);
        window->show();
    } else {
        window = openMainWindow();
        if (!window)
            return 2;
    }
    // Shown, not yet painted: the paint comes from the event loop.
    FirstPaint firstPaint(*window);
    QTimer::singleShot(30000, &application, [] { QCoreApplication::exit(2); }); // never painted
    if (QApplication::exec() != 0 || firstPaint.paintedNs == 0)
        return 2;
    print("paint_mono_ns", static_cast<long long>(firstPaint.paintedNs));
    print("main_to_paint_ms", static_cast<double>(firstPaint.paintedNs - processStartNs) / 1e6);
    print("hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    return reportedFailures == 0 ? 0 : 1;
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

std::vector<Image> findTodaysUltrasound(int archivePort) {
    RemoteQuery query;
    query.Node = QStringLiteral("127.0.0.1");
    query.Port = archivePort;
    query.CalledAE = QStringLiteral("ARCHIV");
    query.CallingAE = QStringLiteral("MORVANE");
    query.QueryRoot = QStringLiteral("STUDY");
    query.Tls = benchTls();
    Image& identifier = query.GetQueryDataSet();
    identifier.SetAttribute(0x0008, 0x0060, QStringLiteral("US"));
    identifier.SetAttribute(0x0008, 0x0020, QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    identifier.SetAttribute(0x0008, 0x0052, QStringLiteral("STUDY"));
    return query.ExecuteFind(identifier);
}

int queryStudies(int archivePort) {
    ProgramFolder folder(settingsFor(archivePort, 11112));
    frmMain window;
    window.show();
    settle();

    std::int64_t start = bench::monotonicNs();
    const auto cold = findTodaysUltrasound(archivePort); // DCMTK's first association in this process
    print("cold_find_ms", msSince(start));
    const double cpuBefore = bench::processCpuMs();
    start = bench::monotonicNs();
    const auto answers = findTodaysUltrasound(archivePort);
    print("find_ms", msSince(start));
    print("cpu_ms", bench::processCpuMs() - cpuBefore);
    print("answers", static_cast<long long>(answers.size()));

    // The button's whole handler: query, rows, list fill, then the list repainted.
    start = bench::monotonicNs();
    window.cmdShowStudies()->click();
    window.gridView()->viewport()->repaint();
    print("list_ms", msSince(start));
    print("rows", static_cast<long long>(window.gridView()->RowCount()));
    return reportedFailures == 0 && cold.size() == answers.size() ? 0 : 1;
}

// The longest time the GUI thread processed no event while it lived: a timer due
// every 5 ms notes each gap between its runs.
class GuiStallWatch {
public:
    GuiStallWatch() : last_(bench::monotonicNs()) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const std::int64_t now = bench::monotonicNs();
            longestNs_ = std::max(longestNs_, now - last_);
            last_ = now;
        });
        timer_.start(5);
    }
    double longestMs() {
        timer_.stop();
        longestNs_ = std::max(longestNs_, bench::monotonicNs() - last_);
        return static_cast<double>(longestNs_) / 1e6;
    }

private:
    QTimer timer_;
    std::int64_t last_;
    std::int64_t longestNs_ = 0;
};

int rowOfStudy(const StudyGrid& grid, const QString& studyUid) {
    for (int row = 1; row <= grid.RowCount(); ++row)
        if (grid.CellText(row, 1) == studyUid)
            return row;
    return 0;
}

// The steps of "Studie senden" as the operator sees them: each runs in a guarded wait
// whose progress window carries the step's name from the wait's start on (it shows
// only after half a second, but it is there). A gap of the GUI thread counts for the
// step seen when the thread answered again; between two waits, for the one before.
class SendSteps {
public:
    // After: from the success box on (closed at once here) until the handler returns:
    // the window emptied, the job folder removed, the list queried anew.
    enum Step { Correct, DeleteRow, Send, Confirm, After, Steps };
    static constexpr const char* names[Steps] = {"correct", "row", "send", "confirm", "after"};

    SendSteps() : last_(bench::monotonicNs()) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(5);
    }
    void stop() {
        tick();
        timer_.stop();
    }
    double stallMs(Step step) const { return static_cast<double>(longestGapNs_[step]) / 1e6; }
    // From the first to the last time the step's wait was seen (5 ms apart at most).
    double durationMs(Step step) const { return static_cast<double>(lastSeenNs_[step] - firstSeenNs_[step]) / 1e6; }

private:
    static std::optional<Step> waitShown() {
        static const std::array<QString, After> labels{QStringLiteral("Studie wird korrigiert"),
                                                       QStringLiteral("Alten Datenbankeintrag löschen"),
                                                       QStringLiteral("Studie wird gesendet"),
                                                       QStringLiteral("Warte auf Bestätigung des Archivs")};
        if (sendSucceededNs != 0)
            return After;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (const auto* progress = qobject_cast<QProgressDialog*>(window))
                for (int step = 0; step < After; ++step)
                    if (progress->labelText().startsWith(labels[static_cast<size_t>(step)]))
                        return static_cast<Step>(step);
        return std::nullopt;
    }
    void tick() {
        const std::int64_t now = bench::monotonicNs();
        if (const auto seen = waitShown()) {
            current_ = *seen;
            if (firstSeenNs_[current_] == 0)
                firstSeenNs_[current_] = now;
            lastSeenNs_[current_] = now;
        }
        longestGapNs_[current_] = std::max(longestGapNs_[current_], now - last_);
        last_ = now;
    }

    QTimer timer_;
    std::int64_t last_;
    Step current_ = Correct; // the click's own checks come first
    std::array<std::int64_t, Steps> longestGapNs_{};
    std::array<std::int64_t, Steps> firstSeenNs_{};
    std::array<std::int64_t, Steps> lastSeenNs_{};
};

constexpr int operatorPauseMs = 5000;

// "Studie senden" as the operator clicks it, with a changed name, into the archive
// on targetPort (one the driver emptied, where storescu sends the same study too):
// the correction into the job's copies, the row's deletion, the send and the
// archive's confirmation, up to the success box.
int clickSend(frmMain& window, int targetPort) {
    Settings.RemoteAET = QStringLiteral("ZIEL");
    Settings.RemotePort = QString::number(targetPort);
    window.txtSurName()->setText(QStringLiteral("Korrigiert"));
    // The operator looks at the study and types the corrections before the click; the
    // program flushes the received images meanwhile. Five seconds is brisk.
    QEventLoop operatorWorks;
    QTimer::singleShot(operatorPauseMs, &operatorWorks, &QEventLoop::quit);
    operatorWorks.exec();
    const double cpuBefore = bench::processCpuMs();
    const std::int64_t start = bench::monotonicNs();
    SendSteps steps;
    window.cmdSend()->click();
    steps.stop();
    const std::int64_t returnedNs = bench::monotonicNs();
    if (sendSucceededNs == 0) {
        std::fprintf(stderr, "no success box after \"Studie senden\"\n");
        return 1;
    }
    print("click_ms", static_cast<double>(sendSucceededNs - start) / 1e6);
    print("click_cpu_ms", bench::processCpuMs() - cpuBefore);
    print("after_success_ms", static_cast<double>(returnedNs - sendSucceededNs) / 1e6);
    for (int step = 0; step < SendSteps::Steps; ++step) {
        const std::string name = SendSteps::names[step];
        if (step != SendSteps::After)
            print((name + "_ms").c_str(), steps.durationMs(static_cast<SendSteps::Step>(step)));
        print((name + "_gui_stall_ms").c_str(), steps.stallMs(static_cast<SendSteps::Step>(step)));
    }
    print("click_hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    return reportedFailures == 0 ? 0 : 1;
}

int retrieve(int archivePort, int localPort, const QString& studyUid, int targetPort) {
    ProgramFolder folder(settingsFor(archivePort, localPort));
    frmMain window;
    window.show();
    window.cmdShowStudies()->click();
    settle();
    const int row = rowOfStudy(*window.gridView(), studyUid);
    if (row == 0) {
        std::fprintf(stderr, "study %s is not in the list\n", qPrintable(studyUid));
        return 1;
    }
    DicomViewer& viewer = *window.dcmViewer();
    std::int64_t closedNs = 0;
    // Connected after the window's own handler, so it runs once the fields are filled.
    QObject::connect(window.reception(), &StudyReception::AssociationClosed, [&closedNs] { closedNs = bench::monotonicNs(); });
    std::int64_t firstImageNs = 0;
    std::int64_t lastImageNs = 0;
    QObject::connect(window.reception(), &StudyReception::ImageReceivedAsync, [&] {
        lastImageNs = bench::monotonicNs();
        if (firstImageNs == 0)
            firstImageNs = lastImageNs;
    });
    const long rssBefore = bench::statusKb("VmRSS");

    const double cpuBefore = bench::processCpuMs();
    const double guiCpuBefore = bench::threadCpuMs();
    const std::int64_t start = bench::monotonicNs();
    GuiStallWatch stall;
    emit window.gridView()->DblClick(row, 2);
    const std::int64_t handlerReturnedNs = bench::monotonicNs();
    while (closedNs == 0 && bench::monotonicNs() - start < 120'000'000'000LL)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.dcmViewer()->repaint(); // image 1 rendered and shown
    const std::int64_t endNs = bench::monotonicNs();
    if (closedNs == 0)
        return 1;
    print("retrieve_gui_stall_ms", stall.longestMs());

    print("retrieve_ms", static_cast<double>(endNs - start) / 1e6);
    print("cpu_ms", bench::processCpuMs() - cpuBefore);
    print("gui_cpu_ms", bench::threadCpuMs() - guiCpuBefore);
    // Phases: the first and last image on the GUI thread, the C-MOVE's end, the close.
    print("first_image_ms", static_cast<double>(firstImageNs - start) / 1e6);
    print("last_image_ms", static_cast<double>(lastImageNs - start) / 1e6);
    print("handler_ms", static_cast<double>(handlerReturnedNs - start) / 1e6);
    print("closed_ms", static_cast<double>(closedNs - start) / 1e6);
    print("images", static_cast<long long>(viewer.GetImages().Count()));
    qint64 held = 0;
    for (const Image* image : viewer.GetImages().all())
        held += image->encodedSize();
    print("held_bytes", static_cast<long long>(held));
    print("rss_before_kb", static_cast<long long>(rssBefore));
    print("rss_kb", static_cast<long long>(bench::statusKb("VmRSS")));
    print("hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    return clickSend(window, targetPort);
}

// As a correction job sends its corrected copies: from the files, one at a time.
int send(const QString& folder, int port, const QString& calledAE) {
    FilesToSend files;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name))
        files.files << dir.filePath(name);
    files.studyTotal = static_cast<int>(files.files.size());

    const double cpuBefore = bench::processCpuMs();
    const std::int64_t start = bench::monotonicNs();
    sendImageFiles(files, DicomPeer{QStringLiteral("127.0.0.1"), port, calledAE, QStringLiteral("MORVANE"), benchTls()});
    print("send_ms", msSince(start));
    print("cpu_ms", bench::processCpuMs() - cpuBefore);
    print("images", static_cast<long long>(files.files.size()));
    print("hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    return 0;
}

// The rows as ShowStudies builds them: UID, name, ID, birth date, study date, time.
std::vector<std::array<QVariant, 6>> listRows(int count) {
    std::vector<std::array<QVariant, 6>> rows;
    rows.reserve(static_cast<size_t>(count));
    const QDate today = QDate::currentDate();
    for (int i = 0; i < count; ++i)
        rows.push_back({QStringLiteral("1.2.826.0.1.3680043.8.498.%1.%2").arg(1000000 + i).arg(i * 7919),
                        QStringLiteral("Müller-Lüdenscheidt Jürgen %1").arg(i), QStringLiteral("PID-%1").arg(i, 8, 10, QLatin1Char('0')),
                        QDate(1940, 1, 1).addDays(i % 30000), today, QTime(8, 0).addSecs(i % 36000)});
    return rows;
}

QString shown(const QVariant& value) {
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    if (value.typeId() == QMetaType::QTime)
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    return value.toString();
}

// Shows the list at its place in the window's size, fills it, and reports the fill
// and the repaint after it; memory as the peak above the resident size before.
int fillList(int count, bool studyGrid) {
    const auto rows = listRows(count);
    QWidget window;
    window.resize(1058, 742);
    std::function<void()> fill;
    QAbstractItemView* view = nullptr;
    StudyGrid* grid = nullptr;
    QTableWidget* table = nullptr;
    if (studyGrid) {
        grid = new StudyGrid(&window);
        const int widths[] = {-1, 120, 100, 95, 95, 90};
        for (int column = 0; column < 6; ++column)
            grid->AddColumn(QStringLiteral("COLUMN%1").arg(column + 1), QStringLiteral("Spalte %1").arg(column + 1), 0, -1,
                            widths[column], column > 0);
        view = grid;
    } else {
        table = new QTableWidget(0, 6, &window);
        table->setColumnHidden(0, true);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->hide();
        view = table;
    }
    view->setGeometry(24, 24, 505, 609);
    window.show();
    settle();
    const long rssBefore = bench::statusKb("VmRSS");
    bench::resetPeakRss();

    const std::int64_t start = bench::monotonicNs();
    if (studyGrid) {
        // As ShowStudies fills it.
        grid->ClearRows();
        grid->Redraw(false);
        for (const auto& values : rows) {
            const int row = grid->AddRow();
            for (int column = 1; column <= 6; ++column)
                grid->SetCell(row, column, values[static_cast<size_t>(column - 1)], 0);
        }
        grid->Redraw(true);
    } else {
        table->setUpdatesEnabled(false);
        table->setRowCount(0);
        table->setRowCount(count);
        for (int row = 0; row < count; ++row)
            for (int column = 0; column < 6; ++column)
                table->setItem(row, column, new QTableWidgetItem(shown(rows[static_cast<size_t>(row)][static_cast<size_t>(column)])));
        table->setUpdatesEnabled(true);
    }
    const double fillMs = msSince(start);
    view->viewport()->repaint();
    const double paintedMs = msSince(start);

    print("fill_ms", fillMs);
    print("fill_paint_ms", paintedMs);
    print("rows", static_cast<long long>(view->model()->rowCount()));
    print("rss_before_kb", static_cast<long long>(rssBefore));
    print("hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    print("peak_delta_kb", static_cast<long long>(bench::statusKb("VmHWM") - rssBefore));
    return view->model()->rowCount() == count ? 0 : 1;
}

// When the viewer's paint passes after a step end: the first one (its caption is the
// new position's) and the first that shows the new position's picture. A zero timer
// started in the paint event fires once the pass has been painted.
class ViewerPaints : public QObject {
public:
    explicit ViewerPaints(DicomViewer& viewer) : viewer_(viewer) { viewer.installEventFilter(this); }
    std::int64_t captionNs = 0;
    std::int64_t pictureNs = 0;
    std::vector<int> framesShown; // the frame of every paint that showed the current one
    void restart() { captionNs = pictureNs = 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const bool current = viewer_.IsCurrentFrameShown();
            if (current)
                framesShown.push_back(viewer_.CurrentFrame());
            QTimer::singleShot(0, this, [this, current] {
                const std::int64_t now = bench::monotonicNs();
                if (captionNs == 0)
                    captionNs = now;
                if (current && pictureNs == 0)
                    pictureNs = now;
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    DicomViewer& viewer_;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())) - 1);
    return values[std::min(index, values.size() - 1)];
}

void processEventsFor(int ms) {
    const std::int64_t end = bench::monotonicNs() + static_cast<std::int64_t>(ms) * 1'000'000;
    while (bench::monotonicNs() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// One notch of the wheel towards the operator: the next image, or with Shift the next frame.
void turnWheel(DicomViewer& viewer, bool frames) {
    const QPointF centre(viewer.width() / 2.0, viewer.height() / 2.0);
    QWheelEvent wheel(centre, viewer.mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      frames ? Qt::ShiftModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&viewer, &wheel);
}

// Steps at an operator's brisk pace, one every 100 ms unless the picture before is
// still missing; each step's time to its caption and to its picture on screen.
void measureWheelSteps(DicomViewer& viewer, ViewerPaints& paints, bool frames, int steps) {
    std::vector<double> captions;
    std::vector<double> pictures;
    for (int i = 0; i < steps; ++i) {
        paints.restart();
        const std::int64_t start = bench::monotonicNs();
        turnWheel(viewer, frames);
        while (paints.pictureNs == 0 && bench::monotonicNs() - start < 5'000'000'000LL)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (paints.pictureNs == 0)
            paints.pictureNs = bench::monotonicNs(); // counted as it stands: far beyond any goal
        captions.push_back(static_cast<double>(paints.captionNs - start) / 1e6);
        pictures.push_back(static_cast<double>(paints.pictureNs - start) / 1e6);
        processEventsFor(std::max(0, 100 - static_cast<int>((bench::monotonicNs() - start) / 1'000'000)));
    }
    print("step_picture_median_ms", percentile(pictures, 0.5));
    print("step_picture_p95_ms", percentile(pictures, 0.95));
    print("step_picture_max_ms", percentile(pictures, 1.0));
    print("step_caption_p95_ms", percentile(captions, 0.95));
    print("step_caption_max_ms", percentile(captions, 1.0));
}

// The loop played at its recorded rate for five seconds: every frame that came due
// and was never on screen was skipped.
void measurePlayback(DicomViewer& viewer, ViewerPaints& paints, double framesPerSecond) {
    paints.framesShown.clear();
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const std::int64_t start = bench::monotonicNs();
    QCoreApplication::sendEvent(&viewer, &space);
    processEventsFor(5000);
    const double elapsedMs = msSince(start);
    QCoreApplication::sendEvent(&viewer, &space);
    int shown = 0;
    for (size_t i = 0; i < paints.framesShown.size(); ++i)
        shown += i == 0 || paints.framesShown[i] != paints.framesShown[i - 1] ? 1 : 0;
    const double due = std::floor(elapsedMs * framesPerSecond / 1000.0);
    print("play_due_frames", due);
    print("play_shown_frames", static_cast<long long>(shown));
    print("play_skipped_percent", due > 0 ? std::max(0.0, 100.0 * (due - shown) / due) : 0.0);
}

// A realistic ultrasound loop: 800x600 RGB, 200 frames, recorded at 30 frames a second.
int writeCineLoop(const QString& folder) {
    test::PictureRecipe loop;
    loop.photometric = QStringLiteral("RGB");
    loop.columns = 800;
    loop.rows = 600;
    loop.frameColours.clear();
    for (int frame = 0; frame < 200; ++frame)
        loop.frameColours.push_back({static_cast<std::uint8_t>(frame), static_cast<std::uint8_t>(255 - frame), 90});
    loop.frameTime = QStringLiteral("33.333");
    test::StudyFactory::writePicture(loop, folder);
    return 0;
}

int viewStudy(const QString& folder) {
    ProgramFolder programFolder(settingsFor(104, 11112));
    frmMain window;
    window.show();
    DicomViewer& viewer = *window.dcmViewer();
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name))
        viewer.GetImages().append(std::make_unique<Image>(Image::fromSpoolFile(dir.filePath(name))));
    ViewerPaints paints(viewer);
    const std::int64_t start = bench::monotonicNs();
    viewer.RepaintViewer();
    while (paints.pictureNs == 0 && msSince(start) < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    print("first_picture_ms", msSince(start));
    const bool oneLoop = viewer.GetImages().Count() == 1;
    const int frames = frameCountOf(viewer.GetImages().GetImage(1));
    measureWheelSteps(viewer, paints, oneLoop, std::min(60, (oneLoop ? frames : viewer.GetImages().Count()) - 1));
    if (oneLoop && frames > 1)
        measurePlayback(viewer, paints, framesPerSecondOf(viewer.GetImages().GetImage(1)));
    print("hwm_kb", static_cast<long long>(bench::statusKb("VmHWM")));
    return reportedFailures == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: morvane-bench-probe startup|startup-plain|query|retrieve|send|grid|table|viewer|write-loop ...\n");
    return 64;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const QString action = QString::fromLocal8Bit(argv[1]);
    if (action == QLatin1String("startup") || action == QLatin1String("startup-plain"))
        return startup(argc, argv, action == QLatin1String("startup-plain"));

    QApplication application(argc, argv);
    catchMessageBoxes();
    const QStringList arguments = QApplication::arguments().mid(2);
    try {
        if (action == QLatin1String("query") && arguments.size() == 1)
            return queryStudies(arguments[0].toInt());
        if (action == QLatin1String("retrieve") && arguments.size() == 4)
            return retrieve(arguments[0].toInt(), arguments[1].toInt(), arguments[2], arguments[3].toInt());
        if (action == QLatin1String("send") && arguments.size() == 3)
            return send(arguments[0], arguments[1].toInt(), arguments[2]);
        if (action == QLatin1String("viewer") && arguments.size() == 1)
            return viewStudy(arguments[0]);
        if (action == QLatin1String("write-loop") && arguments.size() == 1)
            return writeCineLoop(arguments[0]);
        if ((action == QLatin1String("grid") || action == QLatin1String("table")) && arguments.size() == 1)
            return fillList(arguments[0].toInt(), action == QLatin1String("grid"));
    } catch (const MorvaneError& error) {
        std::fprintf(stderr, "%d - %s\n", error.number(), qPrintable(error.description()));
        return 1;
    }
    return usage();
}
