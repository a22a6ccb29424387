// The viewer's storage listener against DCMTK's own tools on loopback: one
// association called to our AE title, storage only, the requested study only;
// images arrive as GUI-thread events in order, then AssociationClosed, then the
// port is closed.
#include "retrieval/StudyReception.h"
#include "net/StorageListener.h"
#include "widgets/DicomViewer.h"
#include "fixtures/FileSizeLimit.h"
#include "fixtures/ArchiveScu.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StudyFactory.h"
#include "fixtures/QtPrinting.h"
#include "log/MorvaneError.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/scu.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace morvane;
using namespace morvane::test;

namespace {

const QString localAE = QStringLiteral("MORVANE");
const QString requestedStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.7001");
const QString otherStudy = QStringLiteral("1.2.826.0.1.3680043.2.1143.7002");
constexpr int generousMs = 60000; // an upper bound for "does not hang", never a measure

bool portRefuses(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (socket.waitForConnected(10000))
        return false;
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Blocks the GUI thread on purpose: the listener's events queue up meanwhile.
ToolRun runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(generousMs) || !process.waitForFinished(generousMs)) {
        process.kill();
        process.waitForFinished();
        run.output = QStringLiteral("%1 did not finish").arg(program);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

QStringList peer(const QString& calledAE, int port) {
    return {QStringLiteral("-aet"), QStringLiteral("ARCHIVE"), QStringLiteral("-aec"), calledAE, QStringLiteral("127.0.0.1"),
            QString::number(port)};
}

ToolRun storescu(const QString& calledAE, int port, const QStringList& files, const QStringList& options = {}) {
    // -nh: go on after a refused image, as an archive's C-MOVE does.
    return runTool(QStringLiteral("storescu"), QStringList{QStringLiteral("-nh")} + options + peer(calledAE, port) + files);
}

// What the viewer reported, in the order it reported it.
struct Recorder {
    std::vector<std::string> events;
    QStringList textsWhileReceiving;
    bool allOnGuiThread = true;

    Recorder(DicomViewer& viewer, StudyReception& reception) {
        QObject::connect(&reception, &StudyReception::ImageReceivedAsync, [this, &viewer, &reception](QObject* sender, Image* image, int index) {
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread() && sender == &reception;
            events.push_back("image " + std::to_string(index) + " " + image->SOPInstanceUID().toStdString());
            textsWhileReceiving << viewer.ShownText();
        });
        QObject::connect(&reception, &StudyReception::AssociationClosed, [this, &reception](QObject* sender) {
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread() && sender == &reception;
            events.push_back("closed");
            // As the program does: stop listening from inside the handler.
            reception.StopListening(0);
        });
    }
    bool closed() const { return !events.empty() && events.back() == "closed"; }
};

class Listener : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        port = freeLoopbackPort();
        ASSERT_NE(port, 0);
    }

    // Listening as a retrieval starts it.
    void listen(const QString& study = requestedStudy) {
        viewer.SetListenFlag(true);
        reception.StartListening(port, localAE, study, spool.path(), {QStringLiteral("127.0.0.1")});
        viewer.SetViewerActive(false);
    }

    QString file(const QString& sop, const QString& study = requestedStudy, const QString& photometric = QStringLiteral("MONOCHROME2"),
                 bool jpegBaseline = false) {
        PictureRecipe recipe;
        recipe.studyInstanceUID = study;
        recipe.sopInstanceUID = sop;
        recipe.photometric = photometric;
        recipe.jpegBaseline = jpegBaseline;
        return StudyFactory::writePicture(recipe, folder.path());
    }

    // As the retrieval does once the archive's final C-MOVE response is in.
    bool waitForClose() {
        reception.MoveEnded();
        return waitForCloseByItself();
    }
    bool waitForCloseByItself() { return QTest::qWaitFor([this] { return recorder.closed(); }, generousMs); }

    QTemporaryDir folder;
    QTemporaryDir spool; // where the listener writes what it receives
    int port = 0;
    DicomViewer viewer;
    StudyReception reception{viewer};
    Recorder recorder{viewer, reception};
};

TEST_F(Listener, ThreeImagesArriveInOrderAsGuiEventsThenTheAssociationClosesAndThePortWith) {
    listen();
    EXPECT_EQ(viewer.ShownText(), QStringLiteral("Warte auf die Bilder des Archivs …"));
    const QStringList files{file(requestedStudy + QStringLiteral(".1.1")),
                            file(requestedStudy + QStringLiteral(".1.2"), requestedStudy, QStringLiteral("RGB"), true),
                            file(requestedStudy + QStringLiteral(".1.3"), requestedStudy, QStringLiteral("YBR_FULL_422"))};

    const ToolRun sent = storescu(localAE, port, files, {QStringLiteral("-xy")});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    ASSERT_TRUE(waitForClose());

    const std::vector<std::string> expected{"image 1 " + requestedStudy.toStdString() + ".1.1",
                                            "image 2 " + requestedStudy.toStdString() + ".1.2",
                                            "image 3 " + requestedStudy.toStdString() + ".1.3", "closed"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(recorder.allOnGuiThread);
    EXPECT_EQ(recorder.textsWhileReceiving, (QStringList{QStringLiteral("Empfange Bilder … 1"), QStringLiteral("Empfange Bilder … 2"),
                                                         QStringLiteral("Empfange Bilder … 3")}));
    ASSERT_EQ(viewer.GetImages().Count(), 3);
    // Kept as received: the compressed image stays compressed.
    EXPECT_EQ(viewer.GetImages().GetImage(2).TransferSyntaxUID(), QStringLiteral(UID_JPEGProcess1TransferSyntax));
    EXPECT_EQ(viewer.GetImages().GetImage(3).PatientName(), QStringLiteral("Viewer^Test"));
    EXPECT_TRUE(reception.HasReceivedAssociation());
    EXPECT_FALSE(reception.IsListening());
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(Listener, InstancesOfAnotherStudyAreRefusedAndTheRestArrive) {
    listen();
    ArchiveScu archive(port);
    ASSERT_TRUE(archive.open());
    const std::vector<quint16> statuses{archive.store(file(requestedStudy + QStringLiteral(".1.1"))),
                                       archive.store(file(otherStudy + QStringLiteral(".1.1"), otherStudy)),
                                       archive.store(file(requestedStudy + QStringLiteral(".1.2")))};
    archive.release();
    ASSERT_TRUE(waitForClose());

    EXPECT_EQ(statuses, (std::vector<quint16>{STATUS_Success, STATUS_STORE_Refused_NotAuthorized, STATUS_Success}));
    const std::vector<std::string> expected{"image 1 " + requestedStudy.toStdString() + ".1.1",
                                            "image 2 " + requestedStudy.toStdString() + ".1.2", "closed"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(viewer.GetImages().Count(), 2);
    EXPECT_EQ(QDir(spool.path()).entryList(QDir::Files).size(), 2) << "the other study's image stays nowhere";
}

// An image whose text names a character set nobody can read is refused as not
// understood; it leaves nothing in the spool, and the association goes on.
TEST_F(Listener, AnImageWhoseTextCannotBeReadIsRefusedAndTheNextArrives) {
    listen();
    const QString unreadable = file(requestedStudy + QStringLiteral(".1.1"));
    DcmFileFormat edited;
    ASSERT_TRUE(edited.loadFile(QFile::encodeName(unreadable).constData()).good());
    edited.getDataset()->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 999");
    edited.getDataset()->putAndInsertString(DCM_PatientName, "M\xfcller^J\xfcrgen");
    ASSERT_TRUE(edited.saveFile(QFile::encodeName(unreadable).constData()).good());
    ArchiveScu archive(port);
    ASSERT_TRUE(archive.open());
    const std::vector<quint16> statuses{archive.store(unreadable), archive.store(file(requestedStudy + QStringLiteral(".1.2")))};
    archive.release();
    ASSERT_TRUE(waitForClose());

    EXPECT_EQ(statuses, (std::vector<quint16>{STATUS_STORE_Error_CannotUnderstand, STATUS_Success}));
    EXPECT_EQ(viewer.GetImages().Count(), 1);
    EXPECT_EQ(QDir(spool.path()).entryList(QDir::Files), QStringList{QStringLiteral("00002.dcm")});
}

// Each image is in its spool file, with its file meta information and in the syntax
// it arrived in, before the archive hears it was stored; the file is nobody else's.
// The name the listener gives the nth image's spool file, which the correction job
// also reads: five digits, so the files sort in the order the images arrived.
TEST(SpoolImageName, IsTheNumberInFiveDigits) {
    EXPECT_EQ(spoolImageName(1), QStringLiteral("00001.dcm"));
    EXPECT_EQ(spoolImageName(42), QStringLiteral("00042.dcm"));
    EXPECT_EQ(spoolImageName(99999), QStringLiteral("99999.dcm"));
}

TEST_F(Listener, EachImageIsInItsSpoolFileAsReceivedBeforeTheArchiveHearsItWasStored) {
    listen();
    ArchiveScu archive(port);
    ASSERT_TRUE(archive.open());
    const QString sent = file(requestedStudy + QStringLiteral(".1.1"));
    ASSERT_EQ(archive.store(sent), STATUS_Success);
    const QString spooled = spool.filePath(QStringLiteral("00001.dcm"));
    EXPECT_TRUE(QFileInfo::exists(spooled)) << "written before the status was sent";
    archive.release();
    ASSERT_TRUE(waitForClose());

    ASSERT_EQ(viewer.GetImages().Count(), 1);
    EXPECT_EQ(viewer.GetImages().GetImage(1).sourceFile(), spooled);
    EXPECT_EQ(QFileInfo(spooled).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther), QFileDevice::Permissions{});
    DcmFileFormat onDisk;
    ASSERT_TRUE(onDisk.loadFile(QFile::encodeName(spooled).constData()).good());
    OFString syntax, sop;
    onDisk.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    onDisk.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, sop);
    EXPECT_STREQ(syntax.c_str(), UID_LittleEndianExplicitTransferSyntax);
    EXPECT_EQ(QString::fromLatin1(sop.c_str()), requestedStudy + QStringLiteral(".1.1"));
    EXPECT_EQ(StudyFactory::pixelDataOfFile(spooled), StudyFactory::pixelDataOfFile(sent));
}

// The archive hears an image was stored before the image is read back for the list
// and the viewer; once the retrieval asks whether the spool failed, every image the
// archive heard of has been handed on, even with the association still open.
TEST_F(Listener, OnceTheSpoolIsAskedEveryImageTheArchiveHeardOfHasBeenHandedOn) {
    listen();
    ArchiveScu archive(port);
    ASSERT_TRUE(archive.open());
    for (const char* image : {".1.1", ".1.2", ".1.3"})
        ASSERT_EQ(archive.store(file(requestedStudy + QLatin1String(image))), STATUS_Success);
    EXPECT_EQ(reception.WaitForSpool(), QString());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(viewer.GetImages().Count(), 3);
    archive.release();
    ASSERT_TRUE(waitForClose());
}

// The two ways the spool fails under a retrieval: the folder is gone before an image
// arrives, or the disk fills up while an image is being written.
struct SpoolFault {
    std::string name;
    bool folderGone; // else the disk is full
};

void PrintTo(const SpoolFault& c, std::ostream* out) { *out << c.name; }

class SpoolFails : public Listener, public ::testing::WithParamInterface<SpoolFault> {};

// The archive hears "out of resources" for every image and the association goes on,
// the viewer keeps none and says why, and no file stays half written.
TEST_P(SpoolFails, TheImagesAreRefusedAndTheReasonIsKept) {
    listen();
    const QStringList files{file(requestedStudy + QStringLiteral(".1.1")), file(requestedStudy + QStringLiteral(".1.2"))};
    std::optional<FileSizeLimit> fullDisk;
    if (GetParam().folderGone)
        ASSERT_TRUE(QDir(spool.path()).removeRecursively()); // the disk went away under us
    else
        fullDisk.emplace(1024); // the file meta header fits, the image does not
    ArchiveScu archive(port);
    ASSERT_TRUE(archive.open());
    const std::vector<Uint16> statuses{archive.store(files[0]), archive.store(files[1])};
    archive.release();
    fullDisk.reset();
    ASSERT_TRUE(waitForClose());

    EXPECT_EQ(statuses, (std::vector<Uint16>{STATUS_STORE_Refused_OutOfResources, STATUS_STORE_Refused_OutOfResources}));
    EXPECT_EQ(viewer.GetImages().Count(), 0);
    EXPECT_TRUE(reception.WaitForSpool().contains(QStringLiteral("00001.dcm"))) << reception.WaitForSpool().toStdString();
    EXPECT_TRUE(QDir(spool.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QFileInfo::exists(spool.path()), !GetParam().folderGone);
}

INSTANTIATE_TEST_SUITE_P(Listener, SpoolFails,
                         ::testing::Values(SpoolFault{"FolderGone", true}, SpoolFault{"DiskFullMidImage", false}),
                         [](const ::testing::TestParamInfo<SpoolFault>& testCase) { return testCase.param.name; });

struct RefusedAttempt {
    std::string name;
    QString program;
    QStringList options;
    QString calledAE;
    bool withImage;
    QStringList reported; // what the listener says of the refused peer
};

void PrintTo(const RefusedAttempt& c, std::ostream* out) { *out << c.name; }

class ListenerRefuses : public Listener, public ::testing::WithParamInterface<RefusedAttempt> {};

// A refused attempt is not the archive's association: nothing arrives, the listener
// goes on waiting, and the real association afterwards is served.
TEST_P(ListenerRefuses, TheAttemptAndKeepsWaitingForTheArchive) {
    const RefusedAttempt& attempt = GetParam();
    QStringList reported;
    QObject scope; // ends the connection before `reported` goes
    QObject::connect(&reception, &StudyReception::AssociationRefused, &scope,
                     [&reported](QObject*, const QString& peer) { reported << peer; });
    listen();
    QStringList arguments = attempt.options + peer(attempt.calledAE, port);
    if (attempt.withImage)
        arguments << file(requestedStudy + QStringLiteral(".9.9"));

    const ToolRun refused = runTool(attempt.program, arguments);
    QCoreApplication::processEvents();
    EXPECT_NE(refused.exitCode, 0) << refused.output.toStdString();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(viewer.GetImages().Count(), 0);
    EXPECT_FALSE(reception.HasReceivedAssociation());
    EXPECT_TRUE(reception.IsListening());
    EXPECT_EQ(reported, attempt.reported);

    const ToolRun sent = storescu(localAE, port, {file(requestedStudy + QStringLiteral(".1.1"))});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    ASSERT_TRUE(waitForClose());
    EXPECT_EQ(viewer.GetImages().Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Listener, ListenerRefuses,
    ::testing::Values(RefusedAttempt{"WrongCalledAETitle", QStringLiteral("storescu"), {}, QStringLiteral("SOMEONE"), true,
                                     {QStringLiteral("127.0.0.1 (calling AE ARCHIVE, called AE SOMEONE)")}},
                      RefusedAttempt{"Verification", QStringLiteral("echoscu"), {}, localAE, false, {}},
                      RefusedAttempt{"StudyRootFind", QStringLiteral("findscu"),
                                     {QStringLiteral("-S"), QStringLiteral("-k"), QStringLiteral("QueryRetrieveLevel=STUDY"),
                                      QStringLiteral("-k"), QStringLiteral("StudyInstanceUID")},
                                     localAE, false, {}}),
    [](const ::testing::TestParamInfo<RefusedAttempt>& testCase) { return testCase.param.name; });

TEST_F(Listener, TheArchivesSecondAssociationWhileTheFirstIsOpenIsServedToo) {
    listen();
    ArchiveScu first(port);
    ASSERT_TRUE(first.open());

    const ToolRun second = storescu(localAE, port, {file(requestedStudy + QStringLiteral(".2.1"))});
    EXPECT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(first.store(file(requestedStudy + QStringLiteral(".1.1"))), STATUS_Success);
    QCoreApplication::processEvents();
    EXPECT_TRUE(reception.IsListening()) << "the C-MOVE has not ended yet";
    first.release();

    ASSERT_TRUE(waitForClose());
    const std::vector<std::string> expected{"image 1 " + requestedStudy.toStdString() + ".2.1",
                                            "image 2 " + requestedStudy.toStdString() + ".1.1", "closed"};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(Listener, NobodyConnectingEndsTheWaitWithAssociationClosed) {
    reception.SetAssociationWait(std::chrono::milliseconds(1500));
    listen();
    ASSERT_TRUE(waitForCloseByItself());
    EXPECT_EQ(recorder.events, std::vector<std::string>{"closed"});
    EXPECT_FALSE(reception.HasReceivedAssociation());
    EXPECT_FALSE(reception.IsListening());
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(Listener, StopListeningClosesThePortWithoutAssociationClosedAndIsSafeWhenIdle) {
    reception.StopListening(port); // nothing listens yet
    listen();
    ASSERT_TRUE(reception.IsListening());
    reception.StopListening(port);
    reception.StopListening(port);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reception.IsListening());
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(Listener, DestroyingTheViewerWhileListeningClosesThePort) {
    {
        DicomViewer doomed;
        StudyReception doomedReception{doomed};
        doomedReception.StartListening(port, localAE, requestedStudy, spool.path(), {QStringLiteral("127.0.0.1")});
        ASSERT_TRUE(doomedReception.IsListening());
    }
    EXPECT_TRUE(portRefuses(port));
}

TEST_F(Listener, ListeningAgainReplacesTheListenerAndDropsItsQueuedImages) {
    listen();
    // The GUI thread is busy while the images arrive: their events wait in the queue.
    const ToolRun sent = storescu(localAE, port, {file(requestedStudy + QStringLiteral(".1.1"))});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();

    // A new retrieval on the same port before they were delivered.
    viewer.GetImages().Clear();
    listen(otherStudy);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(viewer.GetImages().Count(), 0);
    EXPECT_TRUE(reception.IsListening());

    const ToolRun next = storescu(localAE, port, {file(otherStudy + QStringLiteral(".1.1"), otherStudy)});
    EXPECT_EQ(next.exitCode, 0) << next.output.toStdString();
    ASSERT_TRUE(waitForClose());
    const std::vector<std::string> expected{"image 1 " + otherStudy.toStdString() + ".1.1", "closed"};
    EXPECT_EQ(recorder.events, expected);
}

struct UnusablePort {
    std::string name;
    int port;
    bool occupied = false; // the port of a server that is listening already
};

void PrintTo(const UnusablePort& c, std::ostream* out) { *out << c.name; }

class StartListeningFails : public ::testing::TestWithParam<UnusablePort> {};

TEST_P(StartListeningFails, WithListenFailedNamingThePort) {
    QTcpServer occupant;
    int port = GetParam().port;
    if (GetParam().occupied) {
        ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
        port = occupant.serverPort();
    }
    DicomViewer viewer;
    StudyReception reception{viewer};
    QTemporaryDir spool;
    try {
        reception.StartListening(port, localAE, requestedStudy, spool.path(), {QStringLiteral("127.0.0.1")});
        ADD_FAILURE() << "listening on " << port;
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), int(ErrorNumber::ListenFailed));
        EXPECT_TRUE(error.description().contains(QString::number(port))) << error.description().toStdString();
    }
    EXPECT_FALSE(reception.IsListening());
}

INSTANTIATE_TEST_SUITE_P(Listener, StartListeningFails,
                         ::testing::Values(UnusablePort{"PortInUse", 0, true}, UnusablePort{"PortZero", 0},
                                           UnusablePort{"AbovePortRange", 65536}, UnusablePort{"Negative", -1}),
                         [](const ::testing::TestParamInfo<UnusablePort>& testCase) { return testCase.param.name; });

} // namespace
