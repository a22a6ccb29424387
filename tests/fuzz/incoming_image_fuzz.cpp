// libFuzzer target: what the archive sends, taken as far into the program as a
// received image goes. The storage listener reads the bytes of a data set in the
// transfer syntax of its presentation context (here chosen by the input's first
// byte, among the syntaxes the listener accepts), converts it to UTF-8, FillFields
// writes its values into the patient and study fields (real widgets on the offscreen
// platform), and the viewer renders it as image 1 and paints it scaled.
//
// What must hold: nothing crashes, hangs or runs out of memory, whatever the bytes.
#include "../fixtures/ViewerWait.h"
#include "widgets/DicomViewer.h"
#include "dicom/ImageImpl.h"
#include "widgets/NullableDateEdit.h"
#include "log/AppDir.h"
#include "log/MessageBox.h"
#include "log/MorvaneError.h"
#include "net/ReceivedTransferSyntaxes.h"
#include "retrieval/ImageReception.h"
#include "retrieval/StudyFields.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdint>
#include <iterator>
#include <memory>

namespace {

// The fields and the viewer as the main window holds them.
struct Window {
    QWidget frame;
    QLineEdit studyDate{&frame};
    QLineEdit patientID{&frame};
    morvane::NullableDateEdit birthDate{&frame};
    QLineEdit surname{&frame};
    QLineEdit givenName{&frame};
    QComboBox sex{&frame};
    QLineEdit description{&frame};
    morvane::DicomViewer viewer{&frame};

    Window() {
        sex.setEditable(true);
        sex.setCompleter(nullptr);
        sex.setInsertPolicy(QComboBox::NoInsert);
        sex.addItems(morvane::patientSexChoices());
        viewer.resize(160, 120);
    }

    morvane::StudyFields fields() {
        return {&studyDate, &patientID, &birthDate, &surname, &givenName, &sex, &description};
    }
};

void quiet(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg)
        qt_message_output(type, {}, message);
}

// The data set as the listener reads it; nothing when DCMTK cannot read it (the
// listener then refuses the image or aborts the association).
std::unique_ptr<DcmFileFormat> receivedDataSet(const uint8_t* data, size_t size) {
    const char* uid = morvane::receivedTransferSyntaxes[data[0] % std::size(morvane::receivedTransferSyntaxes)];
    const E_TransferSyntax syntax = DcmXfer(uid).getXfer();
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    DcmInputBufferStream stream;
    stream.setBuffer(data + 1, static_cast<offile_off_t>(size - 1));
    stream.setEos();
    dataset.transferInit();
    const OFCondition read = dataset.read(stream, syntax);
    dataset.transferEnd();
    if (read.bad())
        return nullptr;
    file->validateMetaInfo(dataset.getOriginalXfer());
    return file;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet);
    static QApplication application(*argc, *argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // Failures are reported as the program reports them; a file in the place of the
    // Logs folder keeps the error log from growing with every input.
    static QTemporaryDir programFolder;
    QFile blocker(programFolder.filePath(QStringLiteral("Logs")));
    blocker.open(QIODevice::WriteOnly);
    morvane::setAppDirForTests(programFolder.path());
    morvane::setMessageBoxHook([](const morvane::ShownMessage&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Window window;
    if (size < 1)
        return 0;
    std::unique_ptr<DcmFileFormat> file = receivedDataSet(data, size);
    if (!file)
        return 0;
    std::unique_ptr<morvane::Image> image;
    try {
        image = std::make_unique<morvane::Image>(morvane::ImageAccess::fromArrival(std::move(file)));
    } catch (const morvane::MorvaneError&) {
        return 0; // the listener refuses an image it cannot convert to UTF-8
    }
    morvane::FillFields(*image, window.fields());
    morvane::ImageCollection& images = window.viewer.GetImages();
    images.Clear();
    images.append(std::move(image));
    morvane::test::waitUntilShown(window.viewer); // renders image 1 on the viewer's worker
    window.viewer.grab();                          // and paints it
    return 0;
}
