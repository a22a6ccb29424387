// Morvane against DCMTK's own tools on the same real archive, side by side:
// the study query, the retrieval, correction and send of two studies (500 small
// images, and 256 images of 4 MiB as a long cine study has them), the study list
// fill, the start-up to the first painted window, and the memory each step takes.
// Each measured action runs in a process of its own; Morvane's side is timed inside
// its probe (the action alone, as the operator waits for it), each tool from its
// start to its exit, with its own start-up cost measured apart. Run by bench/run.
#include "BenchCommon.h"
#include "ChildProcess.h"

#include "fixtures/OrthancServer.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/StoreScp.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/TlsCertificates.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morvane;
using namespace morvane::bench;
using morvane::test::DicomModality;
using morvane::test::OrthancServer;
using morvane::test::PostgresServer;
using morvane::test::StoreScp;
using morvane::test::StudyFactory;
using ImageRecipe = morvane::test::ImageRecipe;

namespace {

// Defaults hold when an option is absent; parseOptions clamps each number it reads, so runs is at
// least 1 and both image sizes lie in 16..4096.
struct Options {
    int runs = 5;             // per measurement; the query, being short, runs twice as often
    int listStudies = 200;    // today's US studies in the archive (the big one among them)
    int studyImages = 500;
    int imageSize = 256;      // columns and rows, 8 bit: 64 KiB of pixels per image
    // The cine study: 1 GiB, fewer runs, since each run moves gigabytes on two cores.
    int largeImages = 256;    // 0: left out
    int largeImageSize = 2048; // 4 MiB of pixels per image
    int largeRuns = 3;
    QString only; // one of query, retrieve, send, fill, startup; empty: all
    bool tls = false; // every DICOM association over TLS, Morvane's and the tools' alike
    // An empty `only` selects every part; otherwise just the named one, so under --only query
    // wants("fill") is false.
    bool wants(const char* part) const { return only.isEmpty() || only == QLatin1String(part); }
};

// One study the retrieval and the send are measured with; its samples are named
// after `key`.
struct StudyCase {
    // Prefix of every sample name of this study; run() names the studies "small" and "large", and
    // measureRetrieval and run() test for those two keys.
    std::string key;
    int images = 0;
    int imageSize = 0;
    int runs = 0;
    // folder, uid and kb are filled by run() after it writes the study; studyCase leaves them
    // empty.
    QString folder;
    QString uid;
    double kb = 0; // on disk
    // %2 is used twice: 500 images of 256 give "500 of 256x256".
    QString label() const { return QStringLiteral("%1 of %2x%2").arg(images).arg(imageSize); }
    // Lets study + "retrieve.ms" form "small.retrieve.ms"; further + on the result is plain
    // std::string concatenation, which is why callers pass c_str() only for the first step.
    std::string operator+(const char* name) const { return key + "." + name; }
};

StudyCase studyCase(const std::string& key, int images, int imageSize, int runs) {
    StudyCase study;
    study.key = key;
    study.images = images;
    study.imageSize = imageSize;
    study.runs = runs;
    return study;
}

// Tools and probe get the same TCP_NODELAY setting; probeEnvironment is not const because
// useTlsEverywhere and run() append the TLS and database settings to it.
const QStringList toolEnvironment{QStringLiteral("TCP_NODELAY=1")};
// The offscreen platform lets the probe build and paint its windows without a display.
QStringList probeEnvironment{QStringLiteral("QT_QPA_PLATFORM=offscreen"), QStringLiteral("TCP_NODELAY=1")};
// With --tls: what DCMTK's tools need to speak TLS (the workstation's key and
// certificate, the test CA); storescp takes the same options.
QStringList tlsToolArguments;
// movescu of DCMTK 3.6.7 has no TLS: over TLS the retrieval is Morvane's alone, to be
// compared with a run without --tls.
bool overTls = false;

// Written to stderr and flushed at once, so progress shows while the run goes on and stdout
// carries only the table.
void progress(const QString& text) {
    std::fprintf(stderr, "[bench] %s\n", qPrintable(text));
    std::fflush(stderr);
}

// DICOM date format, e.g. "20240131"-style yyyyMMdd, used both for the written studies and the
// query key.
QString today() { return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")); }

// --------------------------------------------------------------- samples and table

struct Samples {
    // Kept in the order the runs added them; median sorts a copy, so min and max see the same
    // values.
    std::vector<double> values;
    void add(double value) { values.push_back(value); }
    bool empty() const { return values.empty(); }
    // An even count averages the two middle values: {3,1,4,2} sorts to {1,2,3,4} and gives (2+3)/2
    // = 2.5; an odd count {5,1,9} gives 5; empty gives 0, which callers guard with empty().
    double median() const {
        if (values.empty())
            return 0;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

// Keyed by dotted names such as "small.retrieve.ms"; std::map keeps the spread listing at the end
// of the table sorted by name.
std::map<std::string, Samples> samples;
// Each entry makes run() return 1, and main prints every one of them after the table.
QStringList failures;

// operator[] inserts an empty Samples for a name never measured, so reading such a name yields
// empty data that msText shows as "-" and the spread listing skips.
Samples& sample(const std::string& name) { return samples[name]; }

// "name value" lines of the probe.
QMap<QString, double> valuesOf(const QByteArray& output) {
    QMap<QString, double> values;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2)
            values.insert(QString::fromLatin1(parts[0]), parts[1].toDouble());
    }
    return values;
}

// Whether the run counts as ok is ChildRun's decision; otherwise the last 1500 bytes of stdout and
// of stderr go into the failure, and its first 600 characters into the progress line.
bool succeeded(const ChildRun& run, const QString& what) {
    if (run.ok())
        return true;
    failures << QStringLiteral("%1: exit %2%3\n%4%5")
                    .arg(what)
                    .arg(run.exitCode)
                    .arg(run.timedOut ? QStringLiteral(" (timed out)") : QString())
                    .arg(QString::fromLocal8Bit(run.output.right(1500)))
                    .arg(QString::fromLocal8Bit(run.errors.right(1500)));
    progress(QStringLiteral("FAILED: ") + failures.last().left(600));
    return false;
}

// The probe binary's path is fixed at build time through MORVANE_BENCH_PROBE.
QString probePath() { return QStringLiteral(MORVANE_BENCH_PROBE); }

// Returns nothing on failure, after succeeded has recorded it; details receives the run even then.
// On success it returns the probe's figures, read from its "name value" lines.
std::optional<QMap<QString, double>> runProbe(const QStringList& arguments, const QString& what,
                                              const QStringList& environment = probeEnvironment, ChildRun* details = nullptr) {
    ChildRun run = runChild(probePath(), arguments, environment, 300);
    if (details)
        *details = run;
    if (!succeeded(run, what))
        return std::nullopt;
    auto values = valuesOf(run.output);
    // The peak resident size is taken from ChildRun, the parent's view of the finished child;
    // insert replaces any probe line of the same name.
    values.insert(QStringLiteral("process_max_rss_kb"), static_cast<double>(run.maxRssKb));
    return values;
}

// Tools get toolEnvironment; callers read wallMs, cpuMs and maxRssKb from the returned run.
std::optional<ChildRun> runTool(const QString& tool, const QStringList& arguments, const QString& what) {
    ChildRun run = runChild(tool, arguments, toolEnvironment, 300);
    if (!succeeded(run, what))
        return std::nullopt;
    return run;
}

// 153600 kB / 1024 gives 150 MiB.
double mib(double kb) { return kb / 1024.0; }

// One decimal of the median, or "-" when nothing was measured; printRow drops a row whose Morvane
// column is "-".
QString msText(const Samples& s) { return s.empty() ? QStringLiteral("-") : QStringLiteral("%1 ms").arg(s.median(), 0, 'f', 1); }
QString mibText(const Samples& s) { return s.empty() ? QStringLiteral("-") : QStringLiteral("%1 MiB").arg(mib(s.median()), 0, 'f', 1); }

// Ours over theirs minus an offset, the tool's start-up for the r.net column: 90 ms against a 120
// ms tool with 30 ms start-up gives 90/90 = 1.00, without the offset 0.75; a reference at or below
// zero prints "-" instead of a division.
QString ratioText(const Samples& ours, const Samples& theirs, double theirOffset = 0) {
    const double reference = theirs.median() - theirOffset;
    if (ours.empty() || theirs.empty() || reference <= 0)
        return QStringLiteral("-");
    return QStringLiteral("%1").arg(ours.median() / reference, 0, 'f', 2);
}

void printRow(const QString& what, const QString& ours, const QString& theirs, const QString& ratio,
              const QString& ratioNet, const QString& memory, const QString& goal) {
    if (ours == QLatin1String("-"))
        return; // not measured in this run
    // The field widths match the header printf in printTable, so rows line up under it.
    std::printf("%-64s %12s %22s %6s %7s  %-19s %s\n", qPrintable(what), qPrintable(ours), qPrintable(theirs),
                qPrintable(ratio), qPrintable(ratioNet), qPrintable(memory), qPrintable(goal));
}

QString verdict(bool met) { return met ? QStringLiteral("met") : QStringLiteral("NOT MET"); }

// ------------------------------------------------------------------------ set-up

qint64 folderBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files);
    while (files.hasNext())
        bytes += QFileInfo(files.next()).size();
    return bytes;
}

// Used to check that a storescp or movescu wrote exactly one file per image.
int fileCount(const QString& folder) { return static_cast<int>(QDir(folder).entryList(QDir::Files).size()); }

// Removes the files but keeps the folder, so the same storescp or movescu target can write into it
// on the next run.
void emptyFolder(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// Today's US studies of one small image each, among a few that the query must not
// find (CT of today, US of yesterday).
void writeListStudies(const QString& folder, int count) {
    // count + 20 files: the first count are today's US studies; of the 20 extra, odd i become CT
    // of today and even i US of yesterday, so 10 of each, whatever the parity of count.
    for (int i = 0; i < count + 20; ++i) {
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.patientName = QStringLiteral("Müller^Jürgen %1").arg(i);
        recipe.patientID = QStringLiteral("PID-%1").arg(i, 6, 10, QLatin1Char('0'));
        // HHMMSS from i: i = 61 gives hour 8 + 1 = 09, minute 61 % 60 = 01, second 61 % 59 = 02,
        // so "090102"; hours stay within 08..17.
        recipe.studyTime = QStringLiteral("%1%2%3").arg(8 + i % 10, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0')).arg(i % 59, 2, 10, QLatin1Char('0'));
        recipe.studyDate = today();
        if (i >= count && i % 2)
            recipe.modality = QStringLiteral("CT");
        else if (i >= count)
            recipe.studyDate = QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd"));
        StudyFactory::writeFile(recipe, folder);
    }
}

// One study in two series, images of imageSize² 8-bit monochrome pixels.
QString writeBigStudy(const QString& folder, int images, int imageSize) {
    // All images share base's patient, study and first-series UIDs; each image then gets its own
    // SOP instance UID from a fresh withNewUids.
    const ImageRecipe base = [&] {
        ImageRecipe recipe = StudyFactory::withNewUids({});
        recipe.patientName = QStringLiteral("Größe^Studie");
        recipe.patientID = QStringLiteral("PID-GROSS");
        recipe.studyDate = today();
        recipe.studyDescription = QStringLiteral("Abdomen komplett");
        recipe.size = imageSize;
        return recipe;
    }();
    // Only the series UID of a second fresh recipe is kept, giving the study a second series.
    const QString secondSeries = StudyFactory::withNewUids({}).seriesInstanceUID;
    for (int i = 0; i < images; ++i) {
        ImageRecipe recipe = base;
        recipe.sopInstanceUID = StudyFactory::withNewUids({}).sopInstanceUID;
        recipe.instanceNumber = i + 1;
        // The second half goes to series 2: 500 images give 250 per series; 5 images give 2 in
        // series 1 and 3 in series 2, since 5 / 2 = 2.
        if (i >= images / 2) {
            recipe.seriesInstanceUID = secondSeries;
            recipe.seriesNumber = 2;
        }
        StudyFactory::writeFile(recipe, folder);
    }
    // The study UID is what the retrieval's C-MOVE and the database row refer to.
    return base.studyInstanceUID;
}

// CountInstances from the archive's REST statistics; an absent field reads as 0, which the
// callers' comparisons report as a mismatch.
int instanceCount(OrthancServer& archive) {
    return archive.getJson(QStringLiteral("/statistics")).toObject().value(QLatin1String("CountInstances")).toInt();
}

// Sends the folder with storescu under calling AE BENCH; +sd sends every file of the directory. A
// failed store ends the whole benchmark through the exception main turns into exit 2.
void storeFolder(OrthancServer& archive, const QString& folder) {
    const auto run = runTool(QStringLiteral("storescu"),
                             tlsToolArguments + QStringList{QStringLiteral("-aet"), QStringLiteral("BENCH"), QStringLiteral("-aec"),
                                                            archive.aeTitle(), QStringLiteral("127.0.0.1"),
                                                            QString::number(archive.dicomPort()), QStringLiteral("+sd"), folder},
                             QStringLiteral("storing %1 in the archive").arg(folder));
    if (!run)
        throw std::runtime_error("the archive does not take the benchmark's images");
}

// ------------------------------------------------------------------ measurements

QStringList findscuArguments(int port) {
    // -S queries the study root; the keys ask at study level for modality US, today's date and the
    // UTF-8 character set, and ask back study UID, patient name, ID, birth date and study time.
    // ARCHIV is the archive's AE title set in run().
    return tlsToolArguments + QStringList{QStringLiteral("-S"),  QStringLiteral("-aet"), QStringLiteral("MORVANE"),  QStringLiteral("-aec"),
            QStringLiteral("ARCHIV"), QStringLiteral("-k"), QStringLiteral("0008,0052=STUDY"), QStringLiteral("-k"),
            QStringLiteral("0008,0060=US"), QStringLiteral("-k"), QStringLiteral("0008,0020=") + today(),
            QStringLiteral("-k"), QStringLiteral("0008,0005=ISO_IR 192"), QStringLiteral("-k"), QStringLiteral("0020,000D"),
            QStringLiteral("-k"), QStringLiteral("0010,0010"), QStringLiteral("-k"), QStringLiteral("0010,0020"),
            QStringLiteral("-k"), QStringLiteral("0010,0030"), QStringLiteral("-k"), QStringLiteral("0008,0030"),
            QStringLiteral("127.0.0.1"), QString::number(port)};
}

QStringList movescuArguments(int archivePort, int ownPort, const QString& uid) {
    // -aem names the move destination and +P the port movescu listens on for it; the archive knows
    // MOVESCU with movescuPort, and moveWithStorescp removes +P and retargets -aem.
    return {QStringLiteral("-S"), QStringLiteral("-aet"), QStringLiteral("MOVESCU"), QStringLiteral("-aec"),
            QStringLiteral("ARCHIV"), QStringLiteral("-aem"), QStringLiteral("MOVESCU"), QStringLiteral("+P"),
            QString::number(ownPort), QStringLiteral("-k"), QStringLiteral("0008,0052=STUDY"), QStringLiteral("-k"),
            QStringLiteral("0020,000D=") + uid, QStringLiteral("127.0.0.1"), QString::number(archivePort)};
}

QStringList storescuArguments(int port, const QString& calledAE, const QString& source) {
    // Calling AE MORVANE, the same title the archive and the target know the probe by.
    return tlsToolArguments + QStringList{QStringLiteral("-aet"), QStringLiteral("MORVANE"), QStringLiteral("-aec"), calledAE, QStringLiteral("127.0.0.1"),
            QString::number(port), QStringLiteral("+sd"), source};
}

// Each tool started against a port where nobody listens: what it spends before and
// after its network work (loading the data dictionary, its files, ending).
void measureToolStartup(int runs, const QString& oneFile) {
    // Nothing is started on this port, so each tool fails to connect and its wall time is start-up
    // and exit alone; the exit status is not checked, since the connection is meant to fail.
    const int closedPort = test::freeLoopbackPort();
    for (int i = 0; i < runs; ++i) {
        sample("start.findscu").add(runChild(QStringLiteral("findscu"), findscuArguments(closedPort), toolEnvironment).wallMs);
        sample("start.movescu").add(
            runChild(QStringLiteral("movescu"), movescuArguments(closedPort, test::freeLoopbackPort(), QStringLiteral("1.2.3")),
                     toolEnvironment)
                .wallMs);
        sample("start.storescu").add(
            runChild(QStringLiteral("storescu"), storescuArguments(closedPort, QStringLiteral("ZIEL"), oneFile), toolEnvironment)
                .wallMs);
    }
}

void measureQuery(int runs, int archivePort, int expectedStudies) {
    // The tool's answers counted once, untimed, so both sides are known to see the same list.
    ChildRun verbose = runChild(QStringLiteral("findscu"), QStringList{QStringLiteral("-v")} + findscuArguments(archivePort),
                                toolEnvironment);
    // Verbose findscu logs one "Find Response" per answer plus one for the final status, hence the
    // -1: 201 counted means 200 studies. Both streams are searched because the log may land in
    // either.
    const int toolAnswers = static_cast<int>(verbose.output.count("Find Response") + verbose.errors.count("Find Response")) - 1;
    // A mismatch here is only reported, not added to failures; the probe's counts below are the
    // ones checked.
    progress(QStringLiteral("query: findscu sees %1 studies, expected %2").arg(toolAnswers).arg(expectedStudies));
    for (int i = 0; i < runs; ++i) {
        progress(QStringLiteral("query %1/%2").arg(i + 1).arg(runs));
        if (const auto values = runProbe({QStringLiteral("query"), QString::number(archivePort)}, QStringLiteral("probe query"))) {
            // Morvane must both receive every expected study and show it: answers from the find,
            // rows in the painted list.
            if (values->value(QStringLiteral("answers")) != expectedStudies || values->value(QStringLiteral("rows")) != expectedStudies)
                failures << QStringLiteral("query: Morvane saw %1 answers and %2 rows, expected %3")
                                .arg(values->value(QStringLiteral("answers")))
                                .arg(values->value(QStringLiteral("rows")))
                                .arg(expectedStudies);
            // cold_find_ms is the first find of the probe process, find_ms a later one; printTable
            // shows them on separate rows.
            sample("query.cold").add(values->value(QStringLiteral("cold_find_ms")));
            sample("query.find").add(values->value(QStringLiteral("find_ms")));
            sample("query.find.cpu_ms").add(values->value(QStringLiteral("cpu_ms")));
            sample("query.list").add(values->value(QStringLiteral("list_ms")));
            sample("query.rss").add(values->value(QStringLiteral("process_max_rss_kb")));
        }
        // findscu runs right after the probe in each round, timed from its start to its exit.
        if (const auto run = runTool(QStringLiteral("findscu"), findscuArguments(archivePort), QStringLiteral("findscu"))) {
            sample("query.findscu").add(run->wallMs);
            sample("query.findscu.cpu_ms").add(run->cpuMs);
            sample("query.findscu.rss").add(static_cast<double>(run->maxRssKb));
        }
    }
}

// Filled by run() before any retrieval; the pointers refer to objects on run()'s stack that live
// until its end, past every measurement.
struct RetrievalPeers {
    int archivePort = 0;
    int probePort = 0;
    int movescuPort = 0;       // movescu's own port (+P)
    QString tmpfsFolder;       // where movescu +P writes
    const StoreScp* toTmpfs;   // storescp writing into storescpFolder, on tmpfs
    QString storescpFolder;
    const StoreScp* toDisk;    // storescp writing files to the disk the probe spools to
    const StoreScp* ignoring;  // storescp --ignore
    OrthancServer* target;     // where "Studie senden" and storescu send the study, emptied before each
    PostgresServer* database;  // holds the study's row that "Studie senden" deletes
};

// On a virtual machine that hands freed memory back to its host at once (virtio
// free page reporting), the first touch of such memory costs a fault in the host:
// about a second per gigabyte here. Whichever step needs new page cache pays it, and
// the archive's gigabyte written during "Studie senden" lands on such memory, while
// storescu's right after reuses what the emptied archive freed. bench/run keeps freed
// memory in the machine for a minute and asks for this much to be touched and freed
// before timed runs, so neither side meets memory the host took back.
void warmFreedMemory() {
    // Read once; an unset or non-numeric variable gives 0, which disables the warming entirely.
    static const std::size_t megabytes = static_cast<std::size_t>(qEnvironmentVariableIntValue("MORVANE_BENCH_WARM_MEMORY_MB"));
    static std::int64_t lastNs = 0;
    // 30'000'000'000 ns is 30 s, so back-to-back settles warm at most once per half minute.
    if (megabytes == 0 || (lastNs != 0 && bench::monotonicNs() - lastNs < 30'000'000'000LL))
        return; // what was warmed less than half a minute ago is still in the machine
    // In a child of its own: a process started later inherits this one's peak memory
    // in its own peak (fork copies it), which would show in the tools' column.
    const pid_t child = ::fork();
    if (child == 0) {
        // Shift by 20 turns MiB into bytes: 512 gives 536870912.
        const std::size_t bytes = megabytes << 20;
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED)
            for (std::size_t offset = 0; offset < bytes; offset += 4096)
                static_cast<volatile char*>(memory)[offset] = 1;
        ::_exit(0);
    }
    // A failed fork returns a negative value and is not waited for; lastNs still advances, so the
    // next attempt waits the same 30 s.
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    lastNs = bench::monotonicNs();
}

// The dirty pages an earlier step left (a gigabyte of spool and storescp files) and
// the trims of the files it deleted are written back before each timed run, or the
// one that runs next pays for them.
void settleDisk() {
    ::sync();
    warmFreedMemory();
}

void moveWithStorescp(const RetrievalPeers& peers, const StoreScp& scp, const QString& uid, const std::string& name) {
    QStringList arguments = movescuArguments(peers.archivePort, 0, uid);
    // The port after +P goes first, while indexOf still finds +P; then +P itself. Without +P the
    // archive sends the study to the AE named by -aem instead of to movescu.
    arguments.removeAt(arguments.indexOf(QStringLiteral("+P")) + 1);
    arguments.removeAt(arguments.indexOf(QStringLiteral("+P")));
    // The storescp's AE title replaces MOVESCU; the archive knows that title and port from
    // archiveOptions.modalities.
    arguments[arguments.indexOf(QStringLiteral("-aem")) + 1] = scp.aeTitle();
    // Settled before the run, so this movescu does not pay for the previous step's dirty pages.
    settleDisk();
    if (const auto run = runTool(QStringLiteral("movescu"), arguments, QStringLiteral("movescu to %1").arg(scp.aeTitle()))) {
        sample(name).add(run->wallMs);
        sample(name + ".cpu_ms").add(run->cpuMs);
        sample(name + ".rss").add(static_cast<double>(run->maxRssKb));
    }
}

// The steps of "Studie senden" the probe times, as it names them.
const char* const sendSteps[] = {"correct", "row", "send", "confirm", "after"};

// The reference for "Studie senden": storescu sending the same files to the same
// emptied archive, right after Morvane's click.
void sendWithStorescu(const RetrievalPeers& peers, const QString& folder, const std::string& name) {
    // Emptied first, so storescu stores a study the archive does not hold yet, as Morvane's click
    // did.
    peers.target->clear();
    settleDisk();
    if (const auto run = runTool(QStringLiteral("storescu"),
                                 storescuArguments(peers.target->dicomPort(), peers.target->aeTitle(), folder),
                                 QStringLiteral("storescu to %1").arg(peers.target->aeTitle()))) {
        sample(name).add(run->wallMs);
        sample(name + ".cpu_ms").add(run->cpuMs);
        sample(name + ".rss").add(static_cast<double>(run->maxRssKb));
    }
}

void checkAndEmpty(const QString& folder, int images, const QString& who) {
    if (fileCount(folder) != images)
        failures << QStringLiteral("retrieval: %1 wrote %2 files, expected %3").arg(who).arg(fileCount(folder)).arg(images);
    emptyFolder(folder);
}

// The small study is also compared with the tools writing to tmpfs, as before the
// spool; the cine study only with the references that matter now (1 GiB each).
void measureRetrieval(const StudyCase& study, const RetrievalPeers& peers) {
    const QString& uid = study.uid;
    for (int i = 0; i < study.runs; ++i) {
        progress(QStringLiteral("retrieval of %1 %2/%3").arg(study.label()).arg(i + 1).arg(study.runs));
        // Emptied before the disk settles: on a disk mounted with online discard, the
        // deletion's trims are paid at the next journal commit, which must not be the
        // probe's (storescu's reference is emptied and settled the same way).
        peers.database->setStudies({uid});
        peers.target->clear();
        settleDisk();
        // Arguments: archive port, the probe's own receiving port, the study UID, and the target
        // port the click sends to.
        if (const auto values = runProbe({QStringLiteral("retrieve"), QString::number(peers.archivePort),
                                          QString::number(peers.probePort), uid, QString::number(peers.target->dicomPort())},
                                         QStringLiteral("probe retrieve"))) {
            // A count of held images that differs from the study is recorded but the timings are
            // kept.
            if (values->value(QStringLiteral("images")) != study.images)
                failures << QStringLiteral("retrieval: Morvane holds %1 images, expected %2")
                                .arg(values->value(QStringLiteral("images")))
                                .arg(study.images);
            sample(study + "retrieve.ms").add(values->value(QStringLiteral("retrieve_ms")));
            // Each phase figure becomes its own sample, e.g.
            // "small.retrieve.phase.first_image_ms".
            for (const char* phase : {"first_image_ms", "last_image_ms", "handler_ms", "closed_ms", "cpu_ms", "gui_cpu_ms"})
                sample(study + "retrieve.phase." + phase).add(values->value(QLatin1String(phase)));
            sample(study + "retrieve.stall").add(values->value(QStringLiteral("retrieve_gui_stall_ms")));
            sample(study + "retrieve.hwm").add(values->value(QStringLiteral("hwm_kb")));
            sample(study + "click.ms").add(values->value(QStringLiteral("click_ms")));
            // The archive's confirmation is the archive's time: shown on its own row,
            // and the goal is the rest of the click.
            sample(study + "click.unconfirmed.ms")
                .add(values->value(QStringLiteral("click_ms")) - values->value(QStringLiteral("confirm_ms")));
            sample(study + "click.cpu_ms").add(values->value(QStringLiteral("click_cpu_ms")));
            sample(study + "click.hwm").add(values->value(QStringLiteral("click_hwm_kb")));
            for (const char* step : sendSteps) {
                // The step name is a const char*, compared through a std::string so the text, not
                // the pointer, is tested.
                const QString time = step == std::string("after") ? QStringLiteral("after_success_ms")
                                                                   : QStringLiteral("%1_ms").arg(QLatin1String(step));
                sample(study + "click." + step).add(values->value(time));
                sample(study + "click." + step + ".stall")
                    .add(values->value(QStringLiteral("%1_gui_stall_ms").arg(QLatin1String(step))));
            }
            // The click sent to the target, so after the probe exits the target must hold every
            // image of the study.
            if (instanceCount(*peers.target) != study.images)
                failures << QStringLiteral("click to success: the archive holds %1 images, expected %2")
                                .arg(instanceCount(*peers.target))
                                .arg(study.images);
            sample(study + "retrieve.rss_before").add(values->value(QStringLiteral("rss_before_kb")));
            // Bytes divided by 1024 give kB, the unit mibText and the other memory samples use.
            sample(study + "retrieve.held").add(values->value(QStringLiteral("held_bytes")) / 1024.0);
            sample(study + "retrieve.rss").add(values->value(QStringLiteral("process_max_rss_kb")));
        }

        // Runs after the probe in every round, sending the study's source folder to the same
        // target, which sendWithStorescu empties first.
        sendWithStorescu(peers, study.folder, study + "click.storescu");
        if (overTls)
            continue;
        moveWithStorescp(peers, *peers.toDisk, uid, study + "retrieve.storescp_disk");
        // Only the disk and tmpfs folders are checked; storescp --ignore writes nothing to count.
        checkAndEmpty(peers.toDisk->folder(), study.images, QStringLiteral("storescp (disk)"));
        moveWithStorescp(peers, *peers.ignoring, uid, study + "retrieve.storescp_ignore");
        // Only the small study goes on to the tmpfs references below; the large one ends its round
        // here.
        if (study.key != "small")
            continue;
        moveWithStorescp(peers, *peers.toTmpfs, uid, study + "retrieve.storescp");
        checkAndEmpty(peers.storescpFolder, study.images, QStringLiteral("storescp (tmpfs)"));

        // movescu receiving the study itself on movescuPort and writing it into the tmpfs folder
        // with -od.
        QStringList ownPort = movescuArguments(peers.archivePort, peers.movescuPort, uid);
        ownPort << QStringLiteral("-od") << peers.tmpfsFolder;
        settleDisk();
        if (const auto run = runTool(QStringLiteral("movescu"), ownPort, QStringLiteral("movescu +P -od tmpfs"))) {
            sample(study + "retrieve.movescu").add(run->wallMs);
            sample(study + "retrieve.movescu.cpu_ms").add(run->cpuMs);
            sample(study + "retrieve.movescu.rss").add(static_cast<double>(run->maxRssKb));
        }
        checkAndEmpty(peers.tmpfsFolder, study.images, QStringLiteral("movescu"));
    }
}

// Into an archive that stores them (emptied before every run, so both sides store
// the same new study) and into storescp --ignore (no storage at all). Who goes first
// alternates from run to run, so neither side always meets the archive fresh.
void measureSend(const StudyCase& study, OrthancServer& target, const StoreScp& scp) {
    const QString& studyFolder = study.folder;
    const int images = study.images;
    // A name such as "send.orthanc" becomes "small.send.orthanc"; c_str() is needed because
    // StudyCase::operator+ takes a const char*.
    const auto ours = [&](int port, const QString& aeTitle, const std::string& name) {
        settleDisk();
        if (const auto values = runProbe({QStringLiteral("send"), studyFolder, QString::number(port), aeTitle},
                                         QStringLiteral("probe send to %1").arg(aeTitle))) {
            sample(study + name.c_str()).add(values->value(QStringLiteral("send_ms")));
            sample(study + (name + ".cpu_ms").c_str()).add(values->value(QStringLiteral("cpu_ms")));
            sample(study + (name + ".rss").c_str()).add(values->value(QStringLiteral("process_max_rss_kb")));
        }
    };
    const auto theirs = [&](int port, const QString& aeTitle, const std::string& name) {
        settleDisk();
        if (const auto run = runTool(QStringLiteral("storescu"), storescuArguments(port, aeTitle, studyFolder),
                                     QStringLiteral("storescu to %1").arg(aeTitle))) {
            sample(study + (name + ".storescu").c_str()).add(run->wallMs);
            sample(study + (name + ".storescu.cpu_ms").c_str()).add(run->cpuMs);
            sample(study + (name + ".storescu.rss").c_str()).add(static_cast<double>(run->maxRssKb));
        }
    };
    // Empties the target before either side and checks afterwards that it holds every image, so
    // both sides are held to a complete store.
    const auto intoArchive = [&](bool morvane) {
        target.clear();
        if (morvane)
            ours(target.dicomPort(), target.aeTitle(), "send.orthanc");
        else
            theirs(target.dicomPort(), target.aeTitle(), "send.orthanc");
        if (instanceCount(target) != images)
            failures << QStringLiteral("send: the archive holds %1 images after %2's send")
                            .arg(instanceCount(target))
                            .arg(morvane ? QStringLiteral("Morvane") : QStringLiteral("storescu"));
    };
    for (int i = 0; i < study.runs; ++i) {
        progress(QStringLiteral("send of %1 %2/%3").arg(study.label()).arg(i + 1).arg(study.runs));
        // Run 0 starts with Morvane, run 1 with storescu, and so on; the same order is kept for
        // storescp below.
        const bool morvaneFirst = i % 2 == 0;
        intoArchive(morvaneFirst);
        intoArchive(!morvaneFirst);
        for (const bool morvane : {morvaneFirst, !morvaneFirst}) {
            if (morvane)
                ours(scp.port(), scp.aeTitle(), "send.scp");
            else
                theirs(scp.port(), scp.aeTitle(), "send.scp");
        }
    }
}

// The viewer on a folder of images: wheel steps, and the cine loop played where the
// folder holds one multi-frame image.
void measureViewer(const std::string& key, const QString& folder, int runs) {
    for (int i = 0; i < runs; ++i) {
        progress(QStringLiteral("viewer on %1 %2/%3").arg(QString::fromStdString(key)).arg(i + 1).arg(runs));
        const auto values = runProbe({QStringLiteral("viewer"), folder}, QStringLiteral("probe viewer"));
        if (!values)
            continue;
        // Only figures the probe printed are added, so a figure absent from one folder's output
        // leaves its sample empty and its row out of the table.
        for (const char* figure : {"first_picture_ms", "step_picture_median_ms", "step_picture_p95_ms", "step_picture_max_ms",
                                   "step_caption_p95_ms", "step_caption_max_ms", "play_skipped_percent"})
            if (values->contains(QLatin1String(figure)))
                sample("viewer." + key + "." + figure).add(values->value(QLatin1String(figure)));
        // hwm_kb is added unconditionally; a missing value reads as 0.
        sample("viewer." + key + ".hwm").add(values->value(QStringLiteral("hwm_kb")));
    }
}

void measureListFill(int runs) {
    // Each run starts a grid probe and a table probe per row count, each in a fresh process.
    for (const int rows : {32767, 100000}) {
        const std::string key = "fill." + std::to_string(rows);
        for (int i = 0; i < runs; ++i) {
            progress(QStringLiteral("list fill %1 rows %2/%3").arg(rows).arg(i + 1).arg(runs));
            for (const char* kind : {"grid", "table"}) {
                const auto values = runProbe({QString::fromLatin1(kind), QString::number(rows)}, QStringLiteral("probe %1").arg(kind));
                if (!values)
                    continue;
                const std::string name = key + "." + kind;
                sample(name).add(values->value(QStringLiteral("fill_ms")));
                sample(name + ".paint").add(values->value(QStringLiteral("fill_paint_ms")));
                sample(name + ".delta").add(values->value(QStringLiteral("peak_delta_kb")));
            }
        }
    }
}

void measureStartup(int runs, const QString& platform) {
    // Only the platform is set, so these probes run without the TCP, TLS and database settings of
    // probeEnvironment.
    const QStringList environment{QStringLiteral("QT_QPA_PLATFORM=") + platform};
    for (int i = 0; i < runs; ++i) {
        progress(QStringLiteral("start-up (%1) %2/%3").arg(platform).arg(i + 1).arg(runs));
        for (const char* kind : {"startup", "startup-plain"}) {
            ChildRun run;
            const auto values = runProbe({QString::fromLatin1(kind)}, QStringLiteral("probe %1 %2").arg(kind, platform), environment, &run);
            if (!values)
                continue;
            // Difference of two nanosecond stamps divided by 1e6: 1500000000 − 1380000000 ns gives
            // 120 ms from spawn to first paint.
            const double spawnToPaint = (values->value(QStringLiteral("paint_mono_ns")) - static_cast<double>(run.spawnNs)) / 1e6;
            const std::string name = "startup." + platform.toStdString() + "." + kind;
            sample(name).add(spawnToPaint);
            sample(name + ".rss").add(values->value(QStringLiteral("hwm_kb")));
        }
    }
}

// ------------------------------------------------------------------------ report

QString memoryPair(const std::string& ours, const std::string& theirs) {
    // Medians of both peaks; a name never measured, such as "none", shows "-".
    return QStringLiteral("%1 / %2").arg(mibText(sample(ours)), mibText(sample(theirs)));
}

// gross compares with the tool's whole time, net with it minus its start-up: ours 100, tool 110
// and start 20 with factor 1.05 give 100 ≤ 115.5, met, and 100 ≤ 94.5, NOT MET.
QString timeGoal(const Samples& ours, const Samples& theirs, double offset, double factor = 1.05) {
    const QString goal = QStringLiteral("≤ %1× tool").arg(factor, 0, 'f', 2);
    if (ours.empty() || theirs.empty())
        return goal + QStringLiteral(": no data");
    const bool gross = ours.median() <= factor * theirs.median();
    const bool net = ours.median() <= factor * (theirs.median() - offset);
    return QStringLiteral("%1: %2 (net of tool start: %3)").arg(goal, verdict(gross), verdict(net));
}

// 150 MiB expressed in kB, 153600, to compare with the kB samples directly.
constexpr double peakRssGoalKb = 150 * 1024;

// Retrieval, correction and send of one study, and the program's peak memory in each.
void printStudyRows(const StudyCase& study, double movescuStart, double storescuStart) {
    const Samples& ours = sample(study + "retrieve.ms");
    // The --ignore reference is allowed 1.5 times its time, the three writing references 1.05.
    const struct {
        const char* label;
        const char* key;
        double factor;
    } retrievals[] = {{"movescu + storescp -od disk", "retrieve.storescp_disk", 1.05},
                      {"movescu + storescp --ignore", "retrieve.storescp_ignore", 1.5},
                      {"movescu + storescp -od tmpfs", "retrieve.storescp", 1.05},
                      {"movescu +P -od tmpfs", "retrieve.movescu", 1.05}};
    for (const auto& reference : retrievals) {
        const Samples& theirs = sample(study + reference.key);
        // References that never ran are left out: the tmpfs ones for the large study, and all of
        // them over TLS.
        if (theirs.empty())
            continue;
        printRow(QStringLiteral("2 retrieve %1 vs %2").arg(study.label(), QLatin1String(reference.label)), msText(ours),
                 QStringLiteral("movescu ") + msText(theirs), ratioText(ours, theirs), ratioText(ours, theirs, movescuStart),
                 memoryPair(study + "retrieve.rss", study + (std::string(reference.key) + ".rss").c_str()),
                 timeGoal(ours, theirs, movescuStart, reference.factor));
    }
    // Over TLS no movescu sample exists, so this row shows Morvane alone; "none" leaves the
    // reference memory as "-".
    if (overTls)
        printRow(QStringLiteral("2 retrieve %1 over TLS (movescu has no TLS)").arg(study.label()), msText(ours), QString(), QString(),
                 QString(), memoryPair(study + "retrieve.rss", "none"), QString());
    printRow(QStringLiteral("1 click to success box, %1").arg(study.label()),
             msText(sample(study + "click.ms")), QStringLiteral("storescu ") + msText(sample(study + "click.storescu")),
             ratioText(sample(study + "click.ms"), sample(study + "click.storescu")),
             ratioText(sample(study + "click.ms"), sample(study + "click.storescu"), storescuStart),
             memoryPair(study + "click.hwm", study + "click.storescu.rss"), QString());
    // Same click without the confirm step's time, held to factor 1.00 against storescu's whole
    // send.
    printRow(QStringLiteral("1 click to success box but the archive's confirmation, %1").arg(study.label()),
             msText(sample(study + "click.unconfirmed.ms")), QStringLiteral("storescu ") + msText(sample(study + "click.storescu")),
             ratioText(sample(study + "click.unconfirmed.ms"), sample(study + "click.storescu")),
             ratioText(sample(study + "click.unconfirmed.ms"), sample(study + "click.storescu"), storescuStart), QString(),
             timeGoal(sample(study + "click.unconfirmed.ms"), sample(study + "click.storescu"), storescuStart, 1.00));
    const struct {
        const char* step;
        const char* label;
    } steps[] = {{"correct", "of it: received images flushed, corrections recorded"},
                 {"row", "of it: delete the study's row"},
                 {"send", "of it: send, each image corrected on its way out"},
                 {"confirm", "of it: the archive's confirmation (storage commitment)"},
                 {"after", "then, box closed: window emptied, job removed, list"}};
    for (const auto& step : steps)
        printRow(QStringLiteral("1   %1").arg(QLatin1String(step.label)), msText(sample(study + "click." + step.step)),
                 QString(), QString(), QString(), QString(), QString());
    const struct {
        const char* phase;
        std::string key;
    } stalls[] = {{"retrieval", "retrieve.stall"},
                  {"correction", "click.correct.stall"},
                  {"row deletion", "click.row.stall"},
                  {"send", "click.send.stall"},
                  {"confirmation", "click.confirm.stall"},
                  {"after the success box", "click.after.stall"}};
    // The verdict takes the longest stall of any run, not the median; a phase with no samples
    // counts as NOT MET.
    for (const auto& [phase, key] : stalls) {
        const Samples& stall = sample(study + key.c_str());
        printRow(QStringLiteral("2 longest GUI stall %1, %2").arg(study.label(), QLatin1String(phase)), msText(stall),
                 QString(), QString(), QString(), QString(),
                 QStringLiteral("≤ 100 ms (longest run): %1").arg(verdict(!stall.empty() && stall.max() <= 100.0)));
    }

    const struct {
        const char* label;
        const char* key;
    } sends[] = {{"Orthanc (stored)", "send.orthanc"}, {"storescp --ignore", "send.scp"}};
    for (const auto& target : sends) {
        const std::string key = target.key;
        const Samples& theirs = sample(study + (key + ".storescu").c_str());
        // Both targets are compared with storescu's send to the same target, with and without its
        // start-up.
        printRow(QStringLiteral("3 send %1 to %2").arg(study.label(), QLatin1String(target.label)), msText(sample(study + target.key)),
                 QStringLiteral("storescu ") + msText(theirs), ratioText(sample(study + target.key), theirs),
                 ratioText(sample(study + target.key), theirs, storescuStart),
                 memoryPair(study + (key + ".rss").c_str(), study + (key + ".storescu.rss").c_str()),
                 timeGoal(sample(study + target.key), theirs, storescuStart));
    }

    const struct {
        const char* label;
        const char* key;
    } peaks[] = {{"retrieved, image 1 shown", "retrieve.hwm"},
                 {"corrected and sent (click to success)", "click.hwm"},
                 {"sent to Orthanc", "send.orthanc.rss"},
                 {"sent to storescp", "send.scp.rss"}};
    // Peaks report the highest run rather than the median, beside the study's size on disk; only
    // the retrieval row adds the bytes the probe held.
    for (const auto& peak : peaks) {
        const Samples& values = sample(study + peak.key);
        if (values.empty())
            continue;
        printRow(QStringLiteral("6 peak memory, %1: %2").arg(study.label(), QLatin1String(peak.label)),
                 QStringLiteral("%1 MiB").arg(mib(values.max()), 0, 'f', 1),
                 QStringLiteral("on disk %1 MiB").arg(mib(study.kb), 0, 'f', 1), QString(), QString(),
                 peak.key == std::string("retrieve.hwm")
                     ? QStringLiteral("study %1 MiB").arg(mib(sample(study + "retrieve.held").median()), 0, 'f', 1)
                     : QString(),
                 QStringLiteral("≤ 150 MiB (highest run): %1").arg(verdict(values.max() <= peakRssGoalKb)));
    }
}

void printTable(const Options& options, const std::vector<StudyCase>& studies) {
    // Medians are 0 when the start-up was not measured, e.g. with only fill or startup wanted;
    // r.net then equals the plain ratio.
    const double findscuStart = sample("start.findscu").median();
    const double movescuStart = sample("start.movescu").median();
    const double storescuStart = sample("start.storescu").median();
    if (options.tls)
        std::printf("\nEvery DICOM association over TLS (Morvane, the archives and DCMTK's tools alike).\n");
    std::printf("\n%-64s %12s %22s %6s %7s  %-19s %s\n", "measurement (median)", "Morvane", "reference", "ratio", "r.net",
                "peak RSS M / ref", "goal");
    std::printf("%s\n", std::string(172, '-').c_str());

    const QString listed = QString::number(options.listStudies);
    printRow(QStringLiteral("1 query %1 studies: ExecuteFind").arg(listed), msText(sample("query.find")),
             QStringLiteral("findscu ") + msText(sample("query.findscu")), ratioText(sample("query.find"), sample("query.findscu")),
             ratioText(sample("query.find"), sample("query.findscu"), findscuStart), memoryPair("query.rss", "query.findscu.rss"),
             timeGoal(sample("query.find"), sample("query.findscu"), findscuStart));
    printRow(QStringLiteral("1 query: first ExecuteFind of the process"), msText(sample("query.cold")),
             QStringLiteral("findscu ") + msText(sample("query.findscu")), ratioText(sample("query.cold"), sample("query.findscu")),
             ratioText(sample("query.cold"), sample("query.findscu"), findscuStart), QString(), QString());
    printRow(QStringLiteral("1 query: button to filled, painted list"), msText(sample("query.list")),
             QStringLiteral("findscu ") + msText(sample("query.findscu")), ratioText(sample("query.list"), sample("query.findscu")),
             ratioText(sample("query.list"), sample("query.findscu"), findscuStart), QString(),
             timeGoal(sample("query.list"), sample("query.findscu"), findscuStart));

    for (const StudyCase& study : studies)
        printStudyRows(study, movescuStart, storescuStart);

    for (const int rows : {32767, 100000}) {
        const std::string key = "fill." + std::to_string(rows);
        // Only the 100000-row fill has a goal: its grid median must stay under 100 ms.
        const QString goal = rows == 100000 ? QStringLiteral("< 100 ms: %1").arg(verdict(!sample(key + ".grid").empty() &&
                                                                                        sample(key + ".grid").median() < 100))
                                            : QString();
        printRow(QStringLiteral("4 list fill %1 rows").arg(rows), msText(sample(key + ".grid")),
                 QStringLiteral("QTableWidget ") + msText(sample(key + ".table")),
                 ratioText(sample(key + ".grid"), sample(key + ".table")), QString(),
                 QStringLiteral("+%1 / +%2").arg(mibText(sample(key + ".grid.delta")), mibText(sample(key + ".table.delta"))), goal);
        printRow(QStringLiteral("4 list fill %1 rows + first repaint").arg(rows), msText(sample(key + ".grid.paint")),
                 QStringLiteral("QTableWidget ") + msText(sample(key + ".table.paint")),
                 ratioText(sample(key + ".grid.paint"), sample(key + ".table.paint")), QString(), QString(), QString());
    }

    for (const char* platform : {"offscreen", "xcb"}) {
        const std::string key = std::string("startup.") + platform;
        // A platform without samples is skipped, e.g. xcb when DISPLAY was not set.
        if (sample(key + ".startup").empty())
            continue;
        printRow(QStringLiteral("5 start to first painted frmMain (%1)").arg(QLatin1String(platform)),
                 msText(sample(key + ".startup")), QStringLiteral("bare window ") + msText(sample(key + ".startup-plain")),
                 ratioText(sample(key + ".startup"), sample(key + ".startup-plain")), QString(),
                 QStringLiteral("%1 / %2").arg(mibText(sample(key + ".startup.rss")), mibText(sample(key + ".startup-plain.rss"))),
                 QString());
    }

    for (const auto& [key, label] : {std::pair{"loop", "loop 800x600 RGB, 200 frames"}, std::pair{"large", "the 1 GiB study"}}) {
        const std::string name = std::string("viewer.") + key + ".";
        // A viewer key with no p95 samples is skipped; the large study's viewer runs only when
        // that study exists.
        if (sample(name + "step_picture_p95_ms").empty())
            continue;
        const Samples& picture = sample(name + "step_picture_p95_ms");
        const Samples& caption = sample(name + "step_caption_max_ms");
        printRow(QStringLiteral("5 viewer, %1: wheel step to picture, p95").arg(QLatin1String(label)), msText(picture),
                 QStringLiteral("median %1").arg(msText(sample(name + "step_picture_median_ms"))), QString(), QString(),
                 QStringLiteral("%1 MiB").arg(mib(sample(name + "hwm").max()), 0, 'f', 1),
                 QStringLiteral("≤ 50 ms (worst run), ≤ 150 MiB: %1")
                     .arg(verdict(picture.max() <= 50.0 && sample(name + "hwm").max() <= peakRssGoalKb)));
        printRow(QStringLiteral("5 viewer, %1: wheel step to caption, max").arg(QLatin1String(label)), msText(caption),
                 QString(), QString(), QString(), QString(), QStringLiteral("≤ 16 ms (worst run): %1").arg(verdict(caption.max() <= 16.0)));
        const Samples& skipped = sample(name + "play_skipped_percent");
        if (!skipped.empty())
            printRow(QStringLiteral("5 viewer, %1: frames skipped at 30 fps").arg(QLatin1String(label)),
                     QStringLiteral("%1 %").arg(skipped.median(), 0, 'f', 1), QString(), QString(), QString(), QString(),
                     QStringLiteral("≤ 5 % (worst run): %1").arg(verdict(skipped.max() <= 5.0)));
    }

    // Printed only when the tool start-ups were measured, which happens only with the archive
    // started.
    if (!sample("start.findscu").empty())
        std::printf("\nTool start-up (started against a closed port; 'r.net' subtracts it from the tool's time):"
                    " findscu %.1f ms, movescu %.1f ms, storescu %.1f ms\n",
                    findscuStart, movescuStart, storescuStart);
    std::printf("Morvane's times are the action alone, measured inside its process (the window is up, as when the"
                " operator clicks);\nthe tools' times run from their start to their exit. Peak RSS: whole process"
                " (wait4), list fill: peak above the resident size before the fill.\n");
    std::printf("\nSpread (min .. max over runs):\n");
    // Names containing rss, delta, hwm or held are memory figures and are left out, so the listing
    // holds times, CPU and percentages.
    for (const auto& [name, values] : samples)
        if (!values.empty() && name.find("rss") == std::string::npos && name.find("delta") == std::string::npos &&
            name.find("hwm") == std::string::npos && name.find("held") == std::string::npos)
            std::printf("  %-36s n=%-3zu median %9.1f  min %9.1f  max %9.1f\n", name.c_str(), values.values.size(),
                        values.median(), values.min(), values.max());
}

Options parseOptions(const QStringList& arguments) {
    Options options;
    // Starts at 1 to skip the program name; an option with a value reads next and advances i past
    // it.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A missing value reads as "" whose toInt() is 0, so a trailing --runs gives max(1, 0) =
        // 1.
        const QString next = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (argument == QLatin1String("--runs"))
            options.runs = std::max(1, next.toInt()), ++i;
        else if (argument == QLatin1String("--images"))
            options.studyImages = std::max(1, next.toInt()), ++i;
        else if (argument == QLatin1String("--studies"))
            options.listStudies = std::max(2, next.toInt()), ++i;
        else if (argument == QLatin1String("--image-size"))
            options.imageSize = std::clamp(next.toInt(), 16, 4096), ++i;
        else if (argument == QLatin1String("--large-images"))
            options.largeImages = std::max(0, next.toInt()), ++i;
        else if (argument == QLatin1String("--large-image-size"))
            options.largeImageSize = std::clamp(next.toInt(), 16, 4096), ++i;
        else if (argument == QLatin1String("--tls"))
            options.tls = true;
        else if (argument == QLatin1String("--large-runs"))
            options.largeRuns = std::max(1, next.toInt()), ++i;
        else if (argument == QLatin1String("--only") &&
                 QStringList{"query", "retrieve", "send", "fill", "startup", "viewer"}.contains(next))
            options.only = next, ++i;
        else
            throw std::runtime_error("unknown option " + argument.toStdString() +
                                     " (--runs N, --images N, --studies N, --image-size N, --large-images N, --large-image-size N,"
                                     " --large-runs N, --tls, --only query|retrieve|send|fill|startup|viewer)");
    }
    return options;
}

// The archives, DCMTK's tools and Morvane's probe all speak TLS, with certificates
// of a test CA made for this run.
void useTlsEverywhere() {
    // Must come before the StoreScp targets and storeFolder in run(), since they take
    // tlsToolArguments by value when built or called.
    const test::TlsCertificates& certificates = test::testCertificates();
    const QString workstation = QStringLiteral("workstation");
    overTls = true;
    tlsToolArguments = {QStringLiteral("+tls"), certificates.key(workstation), certificates.certificate(workstation),
                        QStringLiteral("+cf"), certificates.ca()};
    // Certificate, key and CA reach the probe joined by | in one variable.
    probeEnvironment << QStringLiteral("MORVANE_BENCH_TLS=%1|%2|%3")
                            .arg(certificates.certificate(workstation), certificates.key(workstation), certificates.ca());
}

int run(const Options& options) {
    // Start-up and list fill need no archive, so they run first; if nothing else is wanted the
    // table is printed without starting any server.
    if (options.wants("startup")) {
        measureStartup(options.runs, QStringLiteral("offscreen"));
        if (qEnvironmentVariableIsSet("DISPLAY"))
            measureStartup(options.runs, QStringLiteral("xcb"));
    }
    if (options.wants("fill"))
        measureListFill(options.runs);
    if (!options.wants("query") && !options.wants("retrieve") && !options.wants("send") && !options.wants("viewer")) {
        printTable(options, {});
        return failures.isEmpty() ? 0 : 1;
    }

    QTemporaryDir work;
    const QString listFolder = work.filePath(QStringLiteral("list"));
    QDir().mkpath(listFolder);
    // /dev/shm when it exists, else the temporary folder, which need not be tmpfs.
    QTemporaryDir tmpfs(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/morvane-bench-XXXXXX")
                                                                   : QDir::temp().filePath(QStringLiteral("morvane-bench-XXXXXX")));

    std::vector<StudyCase> studies{studyCase("small", options.studyImages, options.imageSize, options.runs)};
    if (options.largeImages > 0 && (options.wants("retrieve") || options.wants("send") || options.wants("viewer")))
        studies.push_back(studyCase("large", options.largeImages, options.largeImageSize, std::min(options.runs, options.largeRuns)));
    // The large studies also answer the query, so they are taken from the list count: 200 wanted
    // with two studies gives 198 list studies, and the query expects 198 + 2 = 200; at least 1
    // remains.
    const int listOnly = std::max(1, options.listStudies - static_cast<int>(studies.size()));
    progress(QStringLiteral("writing %1 list studies").arg(listOnly));
    writeListStudies(listFolder, listOnly);
    int studyImagesTotal = 0;
    for (StudyCase& study : studies) {
        progress(QStringLiteral("writing a study of %1 images of %2x%2 pixels").arg(study.images).arg(study.imageSize));
        study.folder = work.filePath(QString::fromStdString(study.key));
        QDir().mkpath(study.folder);
        study.uid = writeBigStudy(study.folder, study.images, study.imageSize);
        // Size on disk in kB, shown beside each peak memory row.
        study.kb = static_cast<double>(folderBytes(study.folder)) / 1024.0;
        studyImagesTotal += study.images;
    }

    if (options.wants("viewer")) {
        const QString loopFolder = work.filePath(QStringLiteral("loop"));
        QDir().mkpath(loopFolder);
        // In a process of its own: the loop's 288 MB of pixels would stay in this
        // process's peak resident size, which every child started from it inherits
        // (posix_spawn shares the memory until exec) and wait4 reports as its own.
        progress(QStringLiteral("writing a cine loop"));
        runProbe({QStringLiteral("write-loop"), loopFolder}, QStringLiteral("probe write-loop"));
        settleDisk();
        // The loop is settled to disk before the viewer reads it, so its write-back does not land
        // in the timed runs.
        measureViewer("loop", loopFolder, options.runs);
        for (const StudyCase& study : studies)
            if (study.key == "large")
                measureViewer("large", study.folder, study.runs);
        // Under --only viewer the table is printed here, before any archive or target starts.
        if (options.only == QLatin1String("viewer")) {
            printTable(options, studies);
            return failures.isEmpty() ? 0 : 1;
        }
    }

    RetrievalPeers peers;
    peers.probePort = test::freeLoopbackPort();
    peers.movescuPort = test::freeLoopbackPort();
    peers.tmpfsFolder = tmpfs.filePath(QStringLiteral("movescu"));
    QDir().mkpath(peers.tmpfsFolder);
    peers.storescpFolder = tmpfs.filePath(QStringLiteral("storescp"));
    QDir().mkpath(peers.storescpFolder);
    progress(QStringLiteral("starting the archive and the targets"));
    if (options.tls)
        useTlsEverywhere();
    // tlsToolArguments is empty without --tls, so these storescp targets speak plain DICOM then.
    const StoreScp moveToTmpfs(QStringLiteral("MOVEZIEL"), tlsToolArguments + QStringList{QStringLiteral("-od"), peers.storescpFolder});
    const StoreScp moveIgnoring(QStringLiteral("MOVEIGN"), tlsToolArguments + QStringList{QStringLiteral("--ignore")});
    const StoreScp moveToDisk(QStringLiteral("MOVEDISK"), tlsToolArguments); // its folder is beside the probe's spool
    peers.toTmpfs = &moveToTmpfs;
    peers.toDisk = &moveToDisk;
    peers.ignoring = &moveIgnoring;
    OrthancServer::Options archiveOptions;
    archiveOptions.aeTitle = QStringLiteral("ARCHIV");
    // The archive sends C-MOVE results only to AE titles it knows, so every destination is listed
    // with its port.
    archiveOptions.modalities = {{QStringLiteral("MORVANE"), peers.probePort},
                                 {QStringLiteral("MOVESCU"), peers.movescuPort},
                                 {moveToTmpfs.aeTitle(), moveToTmpfs.port()},
                                 {moveIgnoring.aeTitle(), moveIgnoring.port()},
                                 {moveToDisk.aeTitle(), moveToDisk.port()}};
    if (options.tls)
        test::archiveWithTls()(archiveOptions);
    OrthancServer archive(archiveOptions);
    peers.archivePort = archive.dicomPort();
    OrthancServer::Options targetOptions;
    targetOptions.aeTitle = QStringLiteral("ZIEL");
    // It knows the probe, so that it can report its storage commitment to it.
    targetOptions.modalities = {{QStringLiteral("MORVANE"), peers.probePort}};
    if (options.tls)
        test::archiveWithTls()(targetOptions);
    OrthancServer target(targetOptions);
    StoreScp scp(QStringLiteral("ZIELSCP"), tlsToolArguments + QStringList{QStringLiteral("--ignore")});
    peers.target = &target;
    std::unique_ptr<PostgresServer> database;
    // The database is started only for retrieval, whose click deletes the study's row; its
    // credentials reach the probe through probeEnvironment.
    if (options.wants("retrieve")) {
        progress(QStringLiteral("starting the archive database"));
        database = std::make_unique<PostgresServer>();
        probeEnvironment << QStringLiteral("MORVANE_BENCH_DATABASE=%1|%2")
                                .arg(QLatin1String(PostgresServer::user), QLatin1String(PostgresServer::password));
        peers.database = database.get();
    }
    storeFolder(archive, listFolder);
    for (const StudyCase& study : studies)
        storeFolder(archive, study.folder);
    const int stored = instanceCount(archive);
    progress(QStringLiteral("archive holds %1 instances").arg(stored));
    // Every list study, the 20 decoys and each study's images: 198 + 20 + 500 + 256 = 974 with the
    // defaults.
    if (stored != listOnly + 20 + studyImagesTotal)
        throw std::runtime_error("the archive does not hold every benchmark image");

    // studies.front() is the small study, whose first file gives storescu something to send in the
    // start-up runs.
    measureToolStartup(options.runs, QDir(studies.front().folder).entryInfoList(QDir::Files).first().filePath());
    if (options.wants("query"))
        measureQuery(2 * options.runs + 1, archive.dicomPort(), listOnly + static_cast<int>(studies.size()));
    // Per study, retrieval first and then send, both against the same archive and target.
    for (const StudyCase& study : studies) {
        if (options.wants("retrieve"))
            measureRetrieval(study, peers);
        if (options.wants("send"))
            measureSend(study, target, scp);
    }
    printTable(options, studies);
    return failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        // Exit 0 when nothing failed, 1 when a check or child failed, 2 when an exception ended
        // the run.
        const int status = run(parseOptions(QCoreApplication::arguments()));
        for (const QString& failure : failures)
            std::fprintf(stderr, "FAILED: %s\n", qPrintable(failure));
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-bench: %s\n", error.what());
        return 2;
    }
}
