// Sending a study: every image to a real archive, pixel data byte for byte as held,
// a large study over two associations at once, and a count of the stored images
// whenever any is refused or an association breaks off.
#include "net/StudySender.h"
#include "fixtures/BreakingRelay.h"
#include "fixtures/OrthancServer.h"
#include "fixtures/StoreScp.h"
#include "fixtures/StudyFactory.h"
#include "log/MorvaneError.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <mutex>
#include <set>

using namespace morvane;
using namespace morvane::test;

namespace {

// Transfer syntaxes compared below. The JPEG recipe is held as jpegBaseline, and an archive that
// accepts only uncompressed data must receive it as explicitLittleEndian.
const QString jpegBaseline = QStringLiteral("1.2.840.10008.1.2.4.50");
const QString explicitLittleEndian = QStringLiteral("1.2.840.10008.1.2.1");

// Like the query tests, one archive is shared by the suite and cleared before each test. Tests
// that need refusals or aborts start their own storescp instead.
class StudySenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sharedOrthanc = std::make_unique<OrthancServer>(); }
    static void TearDownTestSuite() { sharedOrthanc.reset(); }
    void SetUp() override { sharedOrthanc->clear(); }

    static inline std::unique_ptr<OrthancServer> sharedOrthanc;
    QTemporaryDir dir;

    // Images of one study, in the order given, with their files (for the pixel data).
    struct Study {
        // images and files are parallel: images[i] was read back from files[i].
        std::vector<Image> images;
        QStringList files;
        // The pointers refer into images, so they are valid only while this Study lives and images
        // is not resized.
        std::vector<Image*> pointers() {
            std::vector<Image*> all;
            for (Image& image : images)
                all.push_back(&image);
            return all;
        }
    };

    // Gives every recipe the study UID of one fresh recipe and numbers the instances from 1. Each
    // file is written and then read back, so every Image holds exactly what its file holds. The
    // recipes are taken by value, so the caller's vector is left unchanged.
    Study makeStudy(std::vector<ImageRecipe> recipes) {
        const ImageRecipe shared = StudyFactory::withNewUids({});
        Study study;
        int number = 1;
        for (ImageRecipe& recipe : recipes) {
            recipe.studyInstanceUID = shared.studyInstanceUID;
            recipe.instanceNumber = number++;
            study.files << StudyFactory::writeFile(recipe, dir.path());
            study.images.push_back(Image::fromFile(study.files.back()));
        }
        return study;
    }

    static ImageRecipe jpegImage() {
        ImageRecipe recipe;
        recipe.rgb = true;
        recipe.jpegBaseline = true;
        return recipe;
    }
    static ImageRecipe ctImage() {
        ImageRecipe recipe;
        recipe.modality = QStringLiteral("CT");
        return recipe;
    }
    static ImageRecipe multiFrameImage() {
        ImageRecipe recipe;
        recipe.frames = 3;
        return recipe;
    }

    // The counter is static, so names stay unique across every call in the process. A short or
    // failed write throws std::runtime_error, which fails the test instead of comparing a
    // truncated file.
    QString saveBytes(const QByteArray& bytes) {
        static int counter = 0;
        const QString path = dir.filePath(QStringLiteral("download-%1.dcm").arg(++counter));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write download");
        return path;
    }
};

// Requires send to throw StoreIncomplete with countText in its description; a normal return is a
// failure. Any other exception type passes out of this function uncaught.
void expectStoreIncomplete(const std::function<void()>& send, const QString& countText) {
    try {
        send();
        ADD_FAILURE() << "the send reported success";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete)) << error.what();
        EXPECT_TRUE(error.description().contains(countText)) << error.what();
    }
}

// Held in memory, or read from the files one at a time as a correction job sends
// them (the contexts then come from each file's meta header).
TEST_F(StudySenderTest, EveryImageArrivesWithItsPixelDataByteForByte) {
    OrthancServer& orthanc = *sharedOrthanc;
    const DicomPeer archive{orthanc.host(), orthanc.dicomPort(), orthanc.aeTitle(), QStringLiteral("MORVANE")};
    // The same four kinds of image are sent once from memory and once from their files. The
    // archive is cleared before each pass, so the counts refer to one pass only.
    for (const bool fromFiles : {false, true}) {
        SCOPED_TRACE(fromFiles ? "from files" : "from memory");
        orthanc.clear();
        // Default, JPEG RGB, three-frame and CT images cover several SOP classes and transfer
        // syntaxes in one study.
        Study study = makeStudy({ImageRecipe{}, jpegImage(), multiFrameImage(), ctImage()});
        std::vector<std::pair<int, int>> progress;
        const auto count = [&](int done, int total) { progress.emplace_back(done, total); };
        if (fromFiles) {
            FilesToSend send;
            send.files = study.files;
            sendImageFiles(send, archive, count);
        } else {
            sendImages(study.pointers(), archive, count);
        }

        // Progress must report each image exactly once, counting up, with a total of four.
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        std::map<QString, QString> storedBySop;
        for (const StoredInstance& instance : orthanc.instances())
            storedBySop[instance.tag("SOPInstanceUID")] = instance.id;
        ASSERT_EQ(storedBySop.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            const Image& sent = study.images[static_cast<std::size_t>(i)];
            ASSERT_TRUE(storedBySop.count(sent.SOPInstanceUID())) << "image " << i + 1;
            // The downloaded copy is written to disk, so the same file-based helpers read both it
            // and the original.
            const QString stored = saveBytes(orthanc.instanceFile(storedBySop[sent.SOPInstanceUID()]));
            EXPECT_EQ(Image::fromFile(stored).TransferSyntaxUID(), sent.TransferSyntaxUID()) << "image " << i + 1;
            EXPECT_EQ(StudyFactory::pixelDataOfFile(stored), StudyFactory::pixelDataOfFile(study.files[i])) << "image " << i + 1;
        }
        // Confirms the second image really was JPEG, so the matching syntaxes above show it was
        // stored without conversion.
        EXPECT_EQ(study.images[1].TransferSyntaxUID(), jpegBaseline);
    }
}

// Only the second of two images is sent; the archive must then hold exactly one instance, carrying
// that image's UID.
TEST_F(StudySenderTest, SendImageStoresThatOneImage) {
    OrthancServer& orthanc = *sharedOrthanc;
    Study study = makeStudy({ImageRecipe{}, ImageRecipe{}});
    study.images[1].SendImage(orthanc.host(), orthanc.dicomPort(), QStringLiteral("MORVANE"), orthanc.aeTitle());
    const std::vector<StoredInstance> stored = orthanc.instances();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().tag("SOPInstanceUID"), study.images[1].SOPInstanceUID());
}

// storescp that takes ultrasound images uncompressed only: CT is refused, JPEG goes
// over the uncompressed fallback.
QStringList ultrasoundOnlyProfile(const QString& configPath) {
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write storescp profile");
    config.write("[[TransferSyntaxes]]\n"
                 "[Uncompressed]\n"
                 "TransferSyntax1 = LocalEndianExplicit\n"
                 "TransferSyntax2 = LittleEndianImplicit\n"
                 "[[PresentationContexts]]\n"
                 "[UltrasoundOnly]\n"
                 "PresentationContext1 = UltrasoundImageStorage\\Uncompressed\n"
                 "[[Profiles]]\n"
                 "[UltrasoundOnly]\n"
                 "PresentationContexts = UltrasoundOnly\n");
    // These arguments make storescp load the written file and use its UltrasoundOnly profile.
    return {QStringLiteral("-xf"), configPath, QStringLiteral("UltrasoundOnly")};
}

// Of default, CT and JPEG images, only the CT one has no accepted context. The send must still
// deliver the other two and then throw StoreIncomplete with a count of two of three.
TEST_F(StudySenderTest, RefusedSopClassIsCountedAndTheRestStillSent) {
    QTemporaryDir configDir;
    StoreScp archive(QStringLiteral("ARCHIV"), ultrasoundOnlyProfile(configDir.filePath(QStringLiteral("storescp.cfg"))));
    Study study = makeStudy({ImageRecipe{}, ctImage(), jpegImage()});
    expectStoreIncomplete(
        [&] { sendImages(study.pointers(), DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")}); },
        QStringLiteral("2 von 3 Bildern gespeichert"));

    std::map<QString, QString> receivedSyntax;
    for (const QString& file : archive.receivedFiles()) {
        const Image received = Image::fromFile(file);
        receivedSyntax[received.SOPInstanceUID()] = received.TransferSyntaxUID();
    }
    EXPECT_EQ(receivedSyntax.size(), 2u);
    EXPECT_EQ(receivedSyntax.count(study.images[1].SOPInstanceUID()), 0u) << "the CT image was refused";
    // operator[] would insert an empty value for a missing UID; the size check above already fails
    // in that case.
    EXPECT_EQ(receivedSyntax[study.images[2].SOPInstanceUID()], explicitLittleEndian) << "sent uncompressed";
    EXPECT_EQ(study.images[2].TransferSyntaxUID(), jpegBaseline) << "the held image stays as received";
}

// Both images are CT, so neither has an accepted context and the count is zero of two.
TEST_F(StudySenderTest, ArchiveTakingNoneOfTheImagesReportsNoneStored) {
    QTemporaryDir configDir;
    StoreScp archive(QStringLiteral("ARCHIV"), ultrasoundOnlyProfile(configDir.filePath(QStringLiteral("storescp.cfg"))));
    Study study = makeStudy({ctImage(), ctImage()});
    expectStoreIncomplete(
        [&] { sendImages(study.pointers(), DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")}); },
        QStringLiteral("0 von 2 Bildern gespeichert"));
}

TEST_F(StudySenderTest, ImageRefusedWithAFailureStatusIsCounted) {
    StoreScp archive(QStringLiteral("ARCHIV"));
    Study study = makeStudy({ImageRecipe{}, ImageRecipe{}, ImageRecipe{}});
    // storescp answers "out of resources" when it cannot write the file: a folder in
    // the place of the second image's file makes exactly that image fail.
    ASSERT_TRUE(QDir(archive.folder()).mkdir(QStringLiteral("US.") + study.images[1].SOPInstanceUID()));
    expectStoreIncomplete(
        [&] { sendImages(study.pointers(), DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")}); },
        QStringLiteral("2 von 3 Bildern gespeichert"));
    // The first and third files are still written, so one failed store does not end the
    // association.
    EXPECT_EQ(archive.receivedFiles().size(), 2);
}

// With --abort-after, the archive aborts the association instead of confirming the store, so
// neither image counts as stored.
TEST_F(StudySenderTest, AssociationAbortedByTheArchiveEndsTheSendWithTheCount) {
    StoreScp archive(QStringLiteral("ARCHIV"), {QStringLiteral("--abort-after")});
    Study study = makeStudy({ImageRecipe{}, ImageRecipe{}});
    expectStoreIncomplete(
        [&] { sendImages(study.pointers(), DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")}); },
        QStringLiteral("0 von 2 Bildern gespeichert"));
}

// A study large enough to go over two associations at once, sent from its files.
struct LargeSend {
    // Twenty-four images, enough for the sender to split the study over two associations in the
    // tests below.
    static constexpr int images = 24;
    FilesToSend send;
    std::mutex mutex;
    std::map<int, bool> answers; // per index: whether the archive took it
    std::vector<std::pair<int, int>> progress;

    explicit LargeSend(const QStringList& files) {
        send.files = files;
        // The sender may call this from both associations at once, hence the lock. Each index must
        // be answered exactly once, so a retried or duplicated image fails the test.
        send.stored = [this](int index, bool stored) {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(answers.count(index), 0u) << "image " << index << " answered twice";
            answers[index] = stored;
        };
    }
    // Progress may also arrive from two associations at once, so it is recorded under the same
    // lock.
    Progress counter() {
        return [this](int done, int total) {
            const std::lock_guard<std::mutex> lock(mutex);
            progress.emplace_back(done, total);
        };
    }
    // Maps the indices the archive accepted back to SOP UIDs by reading the files; it runs after
    // the send returns, so it takes no lock.
    std::set<QString> storedSops() const {
        std::set<QString> sops;
        for (const auto& [index, stored] : answers)
            if (stored)
                sops.insert(Image::fromFile(send.files[index]).SOPInstanceUID());
        return sops;
    }
};

std::set<QString> sopsIn(OrthancServer& orthanc) { return orthanc.valuesOf("SOPInstanceUID"); }

TEST_F(StudySenderTest, ALargeStudyGoesOverTwoAssociationsAndEveryImageArrivesOnce) {
    OrthancServer& orthanc = *sharedOrthanc;
    const Study study = makeStudy(std::vector<ImageRecipe>(LargeSend::images));
    // The limit is set well above the 24 images, so the relay never cuts anything and only counts
    // connections.
    BreakingRelay counting(orthanc.dicomPort(), 1000); // passes everything on, counts the connections
    LargeSend large(study.files);
    sendImageFiles(large.send, DicomPeer{QStringLiteral("127.0.0.1"), counting.port(), orthanc.aeTitle(), QStringLiteral("MORVANE")},
                   large.counter());

    // Exactly two connections through the relay show the study was split over two associations.
    EXPECT_EQ(counting.connections(), 2);
    EXPECT_EQ(large.answers.size(), static_cast<std::size_t>(LargeSend::images));
    EXPECT_EQ(large.storedSops().size(), static_cast<std::size_t>(LargeSend::images));
    EXPECT_EQ(sopsIn(orthanc), large.storedSops());
    // Even with two associations reporting, progress must count up one by one from 1 to 24, with
    // no repeats or gaps.
    ASSERT_EQ(large.progress.size(), static_cast<std::size_t>(LargeSend::images));
    for (std::size_t i = 0; i < large.progress.size(); ++i)
        EXPECT_EQ(large.progress[i], std::make_pair(static_cast<int>(i) + 1, LargeSend::images)) << "progress only counts up";
}

// storescp takes one association at a time: the second waits until the first is
// released, and then finds nothing left to send.
TEST_F(StudySenderTest, AnArchiveTakingOneAssociationAtATimeGetsTheWholeLargeStudyOverTheFirst) {
    StoreScp archive(QStringLiteral("ARCHIV"));
    const Study study = makeStudy(std::vector<ImageRecipe>(LargeSend::images));
    LargeSend large(study.files);
    // The same 24 files sent to storescp, which handles one association at a time; the second
    // association must not fail the send.
    sendImageFiles(large.send, DicomPeer{QStringLiteral("127.0.0.1"), archive.port(), archive.aeTitle(), QStringLiteral("MORVANE")});
    EXPECT_EQ(archive.receivedFiles().size(), LargeSend::images);
    EXPECT_EQ(large.storedSops().size(), static_cast<std::size_t>(LargeSend::images));
}

// The first association breaks off after five answers while the second goes on: the
// send stops, and what it reports as stored is exactly what the archive holds, so a
// retry sends the rest and nothing twice.
TEST_F(StudySenderTest, OneOfTwoAssociationsBreakingOffStopsTheSendAndCountsWhatTheArchiveHas) {
    OrthancServer& orthanc = *sharedOrthanc;
    const Study study = makeStudy(std::vector<ImageRecipe>(LargeSend::images));
    BreakingRelay relay(orthanc.dicomPort(), 5);
    LargeSend large(study.files);
    try {
        sendImageFiles(large.send, DicomPeer{QStringLiteral("127.0.0.1"), relay.port(), orthanc.aeTitle(), QStringLiteral("MORVANE")});
        ADD_FAILURE() << "the send reported success";
    } catch (const MorvaneError& error) {
        EXPECT_EQ(error.number(), static_cast<int>(ErrorNumber::StoreIncomplete)) << error.what();
        // The count is built from what the stored callback recorded, so the description has to
        // agree with the per-image answers.
        const QString count = QStringLiteral("%1 von %2 Bildern gespeichert; Bild ").arg(large.storedSops().size()).arg(LargeSend::images);
        EXPECT_TRUE(error.description().startsWith(count)) << error.what();
        EXPECT_TRUE(error.description().contains(QStringLiteral("abgebrochen"))) << error.what();
    }
    // Confirms the relay really did cut the association, so the error above comes from the
    // break-off and not from some other failure.
    EXPECT_TRUE(relay.hasCut());
    EXPECT_EQ(sopsIn(orthanc), large.storedSops());
}

} // namespace
