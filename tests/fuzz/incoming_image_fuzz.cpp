// libFuzzer target: what the archive sends, taken as far into the program as a
// received image goes. The storage listener writes the bytes of a data set to its
// spool file behind the file meta information of its presentation context's transfer
// syntax (here chosen by the input's first byte, among the syntaxes the listener
// accepts), reads it back and converts it to UTF-8, FillFields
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
#include <dcmtk/dcmdata/dcostrmf.h>
#include <dcmtk/dcmdata/dcuid.h>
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

// The spool file as the listener writes it: the file meta information, then the
// bytes as they came.
bool writeSpoolFile(const QString& path, const uint8_t* data, size_t size) {
    const char* uid = morvane::receivedTransferSyntaxes[data[0] % std::size(morvane::receivedTransferSyntaxes)];
    DcmOutputFileStream out(QFile::encodeName(path).constData());
    if (morvane::writeFileMetaInformation(out, UID_UltrasoundImageStorage, "1.2.826.0.1.3680043.2.1143.9", DcmXfer(uid).getXfer()).bad())
        return false;
    out.write(data + 1, static_cast<offile_off_t>(size - 1));
    out.flush();
    return out.good();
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
    morvane::ImageCollection& images = window.viewer.GetImages();
    images.Clear(); // the image before reads its long values from the file about to be replaced
    static QTemporaryDir spool;
    const QString path = spool.filePath(QStringLiteral("00001.dcm"));
    if (!writeSpoolFile(path, data, size))
        return 0;
    std::unique_ptr<morvane::Image> image;
    try {
        image = std::make_unique<morvane::Image>(morvane::Image::fromSpoolFile(path));
    } catch (const morvane::MorvaneError&) {
        return 0; // the listener refuses an image it cannot read or convert to UTF-8
    }
    morvane::FillFields(*image, window.fields());
    images.append(std::move(image));
    morvane::test::waitUntilShown(window.viewer); // renders image 1 on the viewer's worker
    window.viewer.grab();                          // and paints it
    return 0;
}
