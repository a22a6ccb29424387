#include "net/StudySender.h"
#include "dicom/DicomCodecs.h"
#include "net/DicomNetwork.h"
#include "dicom/ImageImpl.h"
#include "dicom/DecoderGuards.h"
#include "dicom/HeldTransferSyntax.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>

namespace morvane {

namespace {

const QString storeCommand = QStringLiteral("C-STORE");

bool isUncompressedLittleEndian(E_TransferSyntax xfer) {
    return xfer == EXS_LittleEndianExplicit || xfer == EXS_LittleEndianImplicit;
}

// What the association must offer for one image: its SOP class and the transfer
// syntax it is held in. Empty SOP class when the image names none.
struct ImageKind {
    std::string sopClass;
    E_TransferSyntax xfer = EXS_Unknown;
};

ImageKind kindOf(const Image& image) {
    return {image.SOPClassUID().toStdString(), heldTransferSyntax(ImageAccess::dataset(image))};
}

// Of a Part 10 file, from its meta header alone: the contexts are chosen before the
// first image is sent, and reading every image for them would read the study twice.
// Falls back to the whole image when the header does not say.
ImageKind kindOfFile(const QString& path) {
    DcmMetaInfo meta;
    OFString sopClass, syntax;
    if (meta.loadFile(OFFilename(QFile::encodeName(path).constData())).good() &&
        meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
        meta.findAndGetOFString(DCM_TransferSyntaxUID, syntax).good()) {
        const DcmXfer xfer(syntax.c_str());
        if (!sopClass.empty() && xfer.getXfer() != EXS_Unknown)
            return {sopClass.c_str(), xfer.getXfer()};
    }
    return kindOf(ImageAccess::asStored(path));
}

// The images of one send, in order: held in memory, or read from files one at a time.
struct ImageSource {
    int count = 0;
    // The reference stays valid until the next call.
    std::function<const Image&(int index)> imageAt;
    std::function<ImageKind(int index)> kindAt;
    int numberOf(int index) const { return numbers.isEmpty() ? index + 1 : numbers.value(index); }
    QList<int> numbers;
    int alreadyStored = 0;
    int studyTotal = 0;
    std::function<void(int index, bool stored)> stored;
};

// Each SOP class is offered in the images' own transfer syntaxes, one context each,
// and once uncompressed, so an archive that refuses a compression still gets the image.
void proposeContexts(DcmSCU& scu, const ImageSource& source) {
    std::set<std::pair<std::string, std::string>> ownSyntaxes;
    std::set<std::string> sopClasses;
    for (int index = 0; index < source.count; ++index) {
        const ImageKind kind = source.kindAt(index);
        if (kind.sopClass.empty())
            continue;
        sopClasses.insert(kind.sopClass);
        if (!isUncompressedLittleEndian(kind.xfer))
            ownSyntaxes.emplace(kind.sopClass, DcmXfer(kind.xfer).getXferID());
    }
    for (const auto& [sopClass, syntax] : ownSyntaxes) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(syntax.c_str());
        scu.addPresentationContext(sopClass.c_str(), syntaxes);
    }
    for (const std::string& sopClass : sopClasses) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
        syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
        scu.addPresentationContext(sopClass.c_str(), syntaxes);
    }
}

// What goes over the wire for one image: the image itself when the archive took its
// own transfer syntax, else an uncompressed copy (the held image stays as received).
struct Outgoing {
    T_ASC_PresentationContextID context = 0;
    std::optional<Image> converted;
    QString problem; // why the image cannot be sent, empty when it can
};

Outgoing prepare(const DcmSCU& scu, const Image& image) {
    Outgoing outgoing;
    const std::string sopClass = image.SOPClassUID().toStdString();
    if (sopClass.empty() || image.SOPInstanceUID().isEmpty()) {
        outgoing.problem = QStringLiteral("SOP Class UID oder SOP Instance UID fehlt");
        return outgoing;
    }
    // findPresentationContextID is not const in DCMTK, but only looks up.
    DcmSCU& lookup = const_cast<DcmSCU&>(scu);
    const E_TransferSyntax own = heldTransferSyntax(ImageAccess::dataset(image));
    outgoing.context = lookup.findPresentationContextID(sopClass.c_str(), DcmXfer(own).getXferID());
    if (outgoing.context != 0)
        return outgoing;
    for (const char* syntax : {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}) {
        outgoing.context = lookup.findPresentationContextID(sopClass.c_str(), syntax);
        if (outgoing.context != 0)
            break;
    }
    if (outgoing.context == 0) {
        outgoing.problem = QStringLiteral("die Gegenstelle nimmt %1 nicht an")
                               .arg(QString::fromLatin1(dcmFindNameOfUID(sopClass.c_str(), sopClass.c_str())));
        return outgoing;
    }
    if (!DcmXfer(own).isEncapsulated())
        return outgoing; // DCMTK writes native pixel data in the context's syntax as it sends
    if (const QString reason = reasonNotToDecode(ImageAccess::dataset(image)); !reason.isEmpty()) {
        outgoing.problem = reason + QStringLiteral(", Umwandlung in unkomprimierte Form nicht möglich");
        return outgoing;
    }
    registerDicomCodecs();
    outgoing.converted = image.clone();
    const OFCondition status = ImageAccess::dataset(*outgoing.converted).chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (status.bad())
        outgoing.problem = QStringLiteral("Umwandlung in unkomprimierte Form nicht möglich (%1)")
                               .arg(QString::fromLocal8Bit(status.text()));
    return outgoing;
}

QString describeImage(const Image& image, int number) {
    return QStringLiteral("Bild %1 (%2)").arg(number).arg(image.SOPInstanceUID());
}

void sendFrom(const ImageSource& source, const DicomPeer& peer, const Progress& progress) {
    if (source.count == 0)
        throw MorvaneError(ErrorNumber::NoImage,
                           QStringLiteral("%1: es gibt kein Bild zum Senden.").arg(describeExchange(storeCommand, peer)));
    const int total = source.count;
    const int studyTotal = std::max(source.studyTotal, total + source.alreadyStored);

    DcmSCU scu;
    configureScu(scu, peer, storeCommand);
    proposeContexts(scu, source);
    std::optional<ScuAssociation> association;
    try {
        association.emplace(scu, peer, storeCommand);
    } catch (const MorvaneError& error) {
        // An archive that takes none of the study's kinds of image refused them all.
        if (error.number() != static_cast<int>(ErrorNumber::NoPresentationContext))
            throw;
        throw MorvaneError(ErrorNumber::StoreIncomplete, QStringLiteral("%1 von %2 Bildern gespeichert: %3")
                                                             .arg(source.alreadyStored)
                                                             .arg(studyTotal)
                                                             .arg(error.description()));
    }

    int stored = source.alreadyStored;
    QStringList refusals;
    for (int index = 0; index < total; ++index) {
        const Image& image = source.imageAt(index);
        const int number = source.numberOf(index);
        Outgoing outgoing = prepare(scu, image);
        bool taken = false;
        if (!outgoing.problem.isEmpty()) {
            refusals << QStringLiteral("%1: %2").arg(describeImage(image, number), outgoing.problem);
        } else {
            DcmDataset& dataset = ImageAccess::dataset(outgoing.converted ? *outgoing.converted : image);
            Uint16 response = 0;
            const OFCondition status = scu.sendSTORERequest(outgoing.context, OFFilename(), &dataset, response);
            if (status.bad()) {
                // The association is gone: nothing after this image can be sent either.
                association->dropIfGone(status);
                const MorvaneError cause = networkError(storeCommand, peer, status);
                throw MorvaneError(ErrorNumber::StoreIncomplete,
                                   QStringLiteral("%1 von %2 Bildern gespeichert; %3 abgebrochen: %4")
                                       .arg(stored)
                                       .arg(studyTotal)
                                       .arg(describeImage(image, number), cause.description()));
            }
            taken = response == STATUS_Success || DICOM_WARNING_STATUS(response);
            if (taken)
                ++stored;
            else
                refusals << QStringLiteral("%1: %2").arg(describeImage(image, number), statusText(storeCommand, response));
        }
        if (source.stored)
            source.stored(index, taken);
        if (progress)
            progress(index + 1, total);
    }
    association->release();

    if (stored < studyTotal)
        throw MorvaneError(ErrorNumber::StoreIncomplete,
                           QStringLiteral("%1: nur %2 von %3 Bildern gespeichert. Abgelehnt: %4")
                               .arg(describeExchange(storeCommand, peer))
                               .arg(stored)
                               .arg(studyTotal)
                               .arg(refusals.join(QStringLiteral("; "))));
}

} // namespace

void sendImages(const std::vector<Image*>& images, const DicomPeer& peer, const Progress& progress) {
    ImageSource source;
    source.count = static_cast<int>(images.size());
    source.imageAt = [&images](int index) -> const Image& { return *images[static_cast<std::size_t>(index)]; };
    source.kindAt = [&images](int index) { return kindOf(*images[static_cast<std::size_t>(index)]); };
    sendFrom(source, peer, progress);
}

void sendImageFiles(const FilesToSend& send, const DicomPeer& peer, const Progress& progress) {
    ImageSource source;
    source.count = static_cast<int>(send.files.size());
    const auto read = [&send](int index) { return send.read ? send.read(index) : ImageAccess::asStored(send.files.at(index)); };
    // The next image is read (and corrected) while the archive takes the one before:
    // two images in memory at a time, and the association does not wait for the disk.
    std::optional<Image> current;
    std::future<Image> next;
    source.imageAt = [&](int index) -> const Image& {
        current.reset();
        current.emplace(next.valid() ? next.get() : read(index));
        if (index + 1 < source.count)
            next = std::async(std::launch::async, read, index + 1);
        return *current;
    };
    source.kindAt = [&send](int index) { return kindOfFile(send.files.at(index)); };
    source.numbers = send.numbers;
    source.alreadyStored = send.alreadyStored;
    source.studyTotal = send.studyTotal;
    source.stored = send.stored;
    sendFrom(source, peer, progress);
}

void Image::SendImage(const QString& node, int port, const QString& callingAE, const QString& calledAE) {
    sendImages({this}, DicomPeer{node, port, calledAE, callingAE});
}

} // namespace morvane
