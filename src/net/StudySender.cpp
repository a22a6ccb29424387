#include "net/StudySender.h"
#include "dicom/DicomCodecs.h"
#include "net/DicomNetwork.h"
#include "config/Settings.h"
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
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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

// The images of one send: held in memory, or made from their files as they are sent.
struct ImageSource {
    int count = 0;
    // In memory: the image itself, valid throughout the send.
    std::function<const Image&(int index)> heldAt;
    // From files: made anew for each image, read while the image before is sent.
    std::function<Image(int index)> read;
    std::function<ImageKind(int index)> kindAt;
    int numberOf(int index) const { return numbers.isEmpty() ? index + 1 : numbers.value(index); }
    // The images of the whole study, the ones sent before included.
    int wholeStudy() const { return std::max(studyTotal, count + alreadyStored); }
    QList<int> numbers;
    int alreadyStored = 0;
    int studyTotal = 0;
    std::function<void(int index, bool stored)> stored;
};

// One presentation context to propose: a SOP class and its transfer syntaxes.
using ContextProposal = std::pair<std::string, OFList<OFString>>;

// Each SOP class is offered in the images' own transfer syntaxes, one context each,
// and once uncompressed, so an archive that refuses a compression still gets the image.
std::vector<ContextProposal> contextsFor(const ImageSource& source) {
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
    std::vector<ContextProposal> proposals;
    for (const auto& [sopClass, syntax] : ownSyntaxes) {
        OFList<OFString> syntaxes;
        syntaxes.push_back(syntax.c_str());
        proposals.emplace_back(sopClass, syntaxes);
    }
    for (const std::string& sopClass : sopClasses)
        proposals.emplace_back(sopClass, uncompressedTransferSyntaxes());
    return proposals;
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

// A study of at least this many images goes over a second association at the same
// time: an archive takes each association on its own thread, so its parsing, its
// database and its disk work on two images at once (Orthanc stores a study in about
// two thirds of the time). For a handful of images a second association gains nothing.
constexpr int imagesForASecondAssociation = 16;

// The second association is an addition: when the archive does not accept it within
// this time (it may take one association at a time), the first sends the whole study.
constexpr int secondAssociationSeconds = 3;

// What the associations of one send share: which image comes next, what the archive
// answered, and the first association that broke off, which stops the others.
class SharedSend {
public:
    SharedSend(const ImageSource& source, const Progress& progress) : source_(source), progress_(progress) {}

    const ImageSource& source() const { return source_; }

    // The next image no association has taken yet; -1 when none is left or the send stopped.
    int take() {
        if (stopped_.load())
            return -1;
        const int index = next_.fetch_add(1);
        return index < source_.count ? index : -1;
    }
    void stop() { stopped_ = true; }

    // The archive's answer to one image; `refusal` is empty when it was stored.
    void answered(int index, bool taken, const QString& refusal) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (taken)
            ++stored_;
        else
            refusals_.emplace(source_.numberOf(index), refusal);
        if (source_.stored)
            source_.stored(index, taken);
        ++done_;
        if (progress_)
            progress_(done_, source_.count);
    }

    // The first association that broke off, with the image it was sending; stops the send.
    void brokeOff(const QString& image, const MorvaneError& cause) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!brokenOff_)
                brokenOff_.emplace(image, cause.description());
        }
        stop();
    }
    // An exception that ended an association; stops the send. Rethrown once all have ended.
    void failed(std::exception_ptr failure) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = failure;
        }
        stop();
    }

    // Once every association has ended: throws what stopped the send or what the archive refused.
    void report(const DicomPeer& peer) const {
        if (failure_)
            std::rethrow_exception(failure_);
        const int stored = source_.alreadyStored + stored_;
        const int studyTotal = source_.wholeStudy();
        if (brokenOff_)
            throw MorvaneError(ErrorNumber::StoreIncomplete, QStringLiteral("%1 von %2 Bildern gespeichert; %3 abgebrochen: %4")
                                                                 .arg(stored)
                                                                 .arg(studyTotal)
                                                                 .arg(brokenOff_->first, brokenOff_->second));
        if (stored < studyTotal) {
            QStringList refusals;
            for (const auto& [number, refusal] : refusals_)
                refusals << refusal;
            throw MorvaneError(ErrorNumber::StoreIncomplete, QStringLiteral("%1: nur %2 von %3 Bildern gespeichert. Abgelehnt: %4")
                                                                 .arg(describeExchange(storeCommand, peer))
                                                                 .arg(stored)
                                                                 .arg(studyTotal)
                                                                 .arg(refusals.join(QStringLiteral("; "))));
        }
    }

private:
    const ImageSource& source_;
    const Progress& progress_;
    std::atomic<int> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    int stored_ = 0;
    int done_ = 0;
    std::multimap<int, QString> refusals_; // by image number, whichever association sent it
    std::optional<std::pair<QString, QString>> brokenOff_;
    std::exception_ptr failure_;
};

// The images one association sends, in the order it takes them. From files, the next
// image is read (and corrected) while the archive takes the one before: two images of
// each association in memory at a time, and the association does not wait for the disk.
class AssociationImages {
public:
    explicit AssociationImages(SharedSend& send) : send_(send), source_(send.source()) {}

    // The next image and its index; nullptr when none is left or the send stopped.
    // The image stays valid until the next call.
    const Image* next(int& index) {
        current_.reset();
        index = upcomingIndex_ >= 0 ? upcomingIndex_ : send_.take();
        upcomingIndex_ = -1;
        if (index < 0)
            return nullptr;
        if (source_.heldAt)
            return &source_.heldAt(index);
        current_.emplace(upcoming_.valid() ? upcoming_.get() : source_.read(index));
        upcomingIndex_ = send_.take();
        if (upcomingIndex_ >= 0)
            upcoming_ = std::async(std::launch::async, source_.read, upcomingIndex_);
        return &*current_;
    }

private:
    SharedSend& send_;
    const ImageSource& source_;
    std::optional<Image> current_;
    int upcomingIndex_ = -1;
    std::future<Image> upcoming_;
};

// Sends images on an open association until none is left, the send stops, or the
// association breaks off; then releases it, unless it broke.
void sendOnAssociation(DcmSCU& scu, ScuAssociation& association, SharedSend& send, const DicomPeer& peer) {
    AssociationImages images(send);
    int index = -1;
    while (const Image* image = images.next(index)) {
        // Named only when the archive does not take it.
        const auto described = [&] { return describeImage(*image, send.source().numberOf(index)); };
        Outgoing outgoing = prepare(scu, *image);
        if (!outgoing.problem.isEmpty()) {
            send.answered(index, false, QStringLiteral("%1: %2").arg(described(), outgoing.problem));
            continue;
        }
        DcmDataset& dataset = ImageAccess::dataset(outgoing.converted ? *outgoing.converted : *image);
        Uint16 response = 0;
        const OFCondition status = scu.sendSTORERequest(outgoing.context, OFFilename(), &dataset, response);
        if (status.bad()) {
            // The association is gone: nothing after this image can be sent on it.
            association.dropIfGone(status);
            send.brokeOff(described(), networkError(storeCommand, peer, status));
            return;
        }
        const bool taken = response == STATUS_Success || DICOM_WARNING_STATUS(response);
        send.answered(index, taken, taken ? QString() : QStringLiteral("%1: %2").arg(described(), statusText(storeCommand, response)));
    }
    association.release();
}

void proposeContexts(DcmSCU& scu, const std::vector<ContextProposal>& proposals) {
    for (const auto& [sopClass, syntaxes] : proposals)
        scu.addPresentationContext(sopClass.c_str(), syntaxes);
}

// The second association of a send, on its own thread. One the archive does not
// accept only goes into the debug log: the first association sends what is left.
void sendOnSecondAssociation(const std::vector<ContextProposal>& proposals, SharedSend& send, const DicomPeer& peer) {
    try {
        DcmSCU scu;
        configureScu(scu, peer, storeCommand);
        scu.setACSETimeout(secondAssociationSeconds);
        proposeContexts(scu, proposals);
        std::optional<ScuAssociation> association;
        try {
            association.emplace(scu, peer, storeCommand);
        } catch (const MorvaneError& refused) {
            debugLine(QStringLiteral("Second association not accepted, the first sends on: ") + refused.description());
            return;
        }
        sendOnAssociation(scu, *association, send, peer);
    } catch (...) {
        send.failed(std::current_exception());
    }
}

void sendFrom(const ImageSource& source, const DicomPeer& peer, const Progress& progress) {
    if (source.count == 0)
        throw MorvaneError(ErrorNumber::NoImage,
                           QStringLiteral("%1: es gibt kein Bild zum Senden.").arg(describeExchange(storeCommand, peer)));
    const std::vector<ContextProposal> proposals = contextsFor(source);
    DcmSCU scu;
    configureScu(scu, peer, storeCommand);
    proposeContexts(scu, proposals);
    std::optional<ScuAssociation> association;
    try {
        association.emplace(scu, peer, storeCommand);
    } catch (const MorvaneError& error) {
        // An archive that takes none of the study's kinds of image refused them all.
        if (error.number() != static_cast<int>(ErrorNumber::NoPresentationContext))
            throw;
        throw MorvaneError(ErrorNumber::StoreIncomplete, QStringLiteral("%1 von %2 Bildern gespeichert: %3")
                                                             .arg(source.alreadyStored)
                                                             .arg(source.wholeStudy())
                                                             .arg(error.description()));
    }

    SharedSend send(source, progress);
    {
        std::jthread second;
        if (source.read && source.count >= imagesForASecondAssociation)
            second = std::jthread([&] { sendOnSecondAssociation(proposals, send, peer); });
        try {
            sendOnAssociation(scu, *association, send, peer);
        } catch (...) {
            send.failed(std::current_exception());
        }
    } // the second association has ended here
    send.report(peer);
}

} // namespace

void sendImages(const std::vector<Image*>& images, const DicomPeer& peer, const Progress& progress) {
    ImageSource source;
    source.count = static_cast<int>(images.size());
    source.heldAt = [&images](int index) -> const Image& { return *images[static_cast<std::size_t>(index)]; };
    source.kindAt = [&images](int index) { return kindOf(*images[static_cast<std::size_t>(index)]); };
    sendFrom(source, peer, progress);
}

void sendImageFiles(const FilesToSend& send, const DicomPeer& peer, const Progress& progress) {
    ImageSource source;
    source.count = static_cast<int>(send.files.size());
    source.read = [&send](int index) { return send.read ? send.read(index) : ImageAccess::asStored(send.files.at(index)); };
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
