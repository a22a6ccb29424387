/*
 * Turns an operator's search text into DICOM matching keys and runs C-FIND searches against the
 * archive and the modality worklist, giving back distinct patients or scheduled steps. Each search
 * opens one association and builds two identifiers, one keyed by ID and one by name. findEach
 * sends them in turn through BoundedFindScu and pools the converted answers before releasing the
 * association. distinctMatches then folds duplicates, such as a patient found by both ID and name
 * or once per study at study level, and caps the list at the limit. BoundedFindScu must be reset
 * with startRequest before every sendFINDRequest, since its answers, counters and over-limit flag
 * would otherwise carry over into the next request.
 */
#include "net/PatientQuery.h"
#include "net/DicomNetwork.h"
#include "config/Settings.h"
#include "dicom/ImageImpl.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QSet>

#include <algorithm>
#include <memory>

namespace morvane {

namespace {

const QString findCommand = QStringLiteral("C-FIND");

// DICOM matching knows no escape: a "?" would match any character and a "\" would
// split the key into several values, so neither is sent; nor are control characters.
QString withoutForeignMatchingCharacters(const QString& text, const QString& alsoRemoved) {
    QString kept;
    for (const QChar c : text)
        if (c.isPrint() && c != QLatin1Char('?') && c != QLatin1Char('\\') && !alsoRemoved.contains(c))
            kept += c;
    // simplified() trims both ends and folds inner runs of whitespace into one space, so "  Müller
    // Jö* " becomes "Müller Jö*".
    return kept.simplified();
}

// "Müller, Jö*" as the operator writes a name, "Müller^Jö*" as DICOM does; "=" would
// start a second component group of the name.
QString patientNameKey(const QString& text) {
    // Filtering comes first, so the comma split below only ever sees characters that may be sent.
    const QString name = withoutForeignMatchingCharacters(text, QStringLiteral("="));
    const qsizetype comma = name.indexOf(QLatin1Char(','));
    if (comma < 0)
        return name;
    const QString family = name.left(comma).trimmed();
    // Any further comma in the given part is dropped: "A, B, C" gives family "A" and given "B C",
    // hence "A^B C".
    const QString given = name.mid(comma + 1).remove(QLatin1Char(',')).trimmed();
    // "Müller," has an empty given part and yields "Müller", with no trailing caret.
    return given.isEmpty() ? family : family + QLatin1Char('^') + given;
}

// "*", "*, *" and "*^*" would list every patient.
bool onlyWildcards(const QString& key) {
    // all_of is true on an empty range, so an empty key also counts as nothing but wildcards.
    return std::all_of(key.begin(), key.end(), [](QChar c) { return QStringLiteral("*^, ").contains(c); });
}

// Collects the answers of one C-FIND up to a limit. One answer more asks the peer to
// cancel; whatever it still sends is dropped, so thousands of matches cost no memory.
// The data sets are converted once the exchange is over, outside DCMTK's loop.
class BoundedFindScu : public DcmSCU {
public:
    explicit BoundedFindScu(int limit) : limit_(limit) {}

    // Must run before each request: the limit is checked against the size of answers_, and
    // finalStatus_ and responses_ must describe this request alone.
    void startRequest() {
        answers_.clear();
        overLimit_ = false;
        responses_ = 0;
        finalStatus_ = 0;
    }

    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse* response,
                                   OFBool& waitForNextResponse) override {
        // The base handler runs first so DcmSCU's own processing is kept; this override only
        // counts and collects.
        const OFCondition handled = DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
        ++responses_;
        // A non-pending status ends the exchange; it is kept for findEach's final check.
        if (!DICOM_PENDING_STATUS(response->m_status)) {
            finalStatus_ = response->m_status;
            return handled;
        }
        if (response->m_dataset == nullptr || overLimit_)
            return handled;
        // With a limit of 50, answers 1 to 50 are kept and the 51st only triggers the cancel; that
        // answer itself is not stored.
        if (static_cast<int>(answers_.size()) == limit_) {
            overLimit_ = true;
            sendCANCELRequest(presID);
            return handled;
        }
        answers_.emplace_back(response->m_dataset);
        response->m_dataset = nullptr; // now owned here
        return handled;
    }

    // The answers are moved out; startRequest clears what is left before the next request.
    std::vector<std::unique_ptr<DcmDataset>> takeAnswers() { return std::move(answers_); }
    bool overLimit() const { return overLimit_; }
    bool anyResponse() const { return responses_ > 0; }
    Uint16 finalStatus() const { return finalStatus_; }

private:
    int limit_;
    std::vector<std::unique_ptr<DcmDataset>> answers_;
    bool overLimit_ = false;
    int responses_ = 0;
    Uint16 finalStatus_ = 0;
};

// Answers of one or more C-FIND requests, converted to UTF-8.
struct FindAnswers {
    std::vector<Image> answers;
    bool overLimit = false;
};

// Sends each identifier in turn on the open association and pools the answers.
FindAnswers findEach(BoundedFindScu& scu, ScuAssociation& association, T_ASC_PresentationContextID context,
                     const DicomPeer& peer, std::vector<DcmDataset>& identifiers) {
    FindAnswers pooled;
    for (DcmDataset& identifier : identifiers) {
        scu.startRequest();
        const OFCondition status = scu.sendFINDRequest(context, &identifier, nullptr);
        if (status.bad()) {
            association.dropIfGone(status);
            throw networkError(findCommand, peer, status);
        }
        // A request cancelled here ends with the Cancel status, and only that case skips the final
        // check; a Cancel the peer sends unasked still goes through checkFinalResponse.
        const bool cancelled = scu.overLimit() && scu.finalStatus() == STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest;
        if (!cancelled)
            checkFinalResponse(findCommand, peer, scu.anyResponse(), scu.finalStatus());
        // Once any request overflowed, the pooled result stays over the limit.
        pooled.overLimit = pooled.overLimit || scu.overLimit();
        // release() hands each data set to its DcmFileFormat, with OFFalse asking for no deep
        // copy.
        for (std::unique_ptr<DcmDataset>& answer : scu.takeAnswers())
            pooled.answers.push_back(ImageAccess::fromArrival(std::make_unique<DcmFileFormat>(answer.release(), OFFalse)));
    }
    association.release();
    return pooled;
}

// Archives answer in the character set of the request: without one, a name that
// Latin-1 cannot hold would come back mangled.
void putPatientKeys(DcmItem& identifier, const QString& patientId, const QString& patientName) {
    // ISO_IR 192 declares UTF-8, the encoding of the name and ID written below.
    identifier.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    identifier.putAndInsertString(DCM_PatientName, patientName.toUtf8().constData());
    identifier.putAndInsertString(DCM_PatientID, patientId.toUtf8().constData());
    // Empty birth date and sex are return keys: the peer fills them into each answer, where
    // patientOf reads them.
    identifier.insertEmptyElement(DCM_PatientBirthDate);
    identifier.insertEmptyElement(DCM_PatientSex);
}

// One identifier matching the ID, one matching the name: the operator's text may be
// either, and a key left empty matches every value.
template <typename MakeIdentifier>
std::vector<DcmDataset> byIdAndByName(const PatientSearchKeys& keys, MakeIdentifier make) {
    // make runs first on each identifier so its level keys are in place before the patient keys
    // are added.
    std::vector<DcmDataset> identifiers(2);
    make(identifiers[0]);
    putPatientKeys(identifiers[0], keys.patientId, QString());
    make(identifiers[1]);
    putPatientKeys(identifiers[1], QString(), keys.patientName);
    return identifiers;
}

QString textOf(const Image& answer, const DcmTagKey& key) {
    OFString value;
    // OFTrue also searches nested items, needed for worklist values that sit inside the Scheduled
    // Procedure Step Sequence item; a missing element leaves value empty.
    ImageAccess::dataset(answer).findAndGetOFStringArray(key, value, OFTrue);
    return QString::fromUtf8(value.c_str()).trimmed();
}

PatientMatch patientOf(const Image& answer) {
    PatientMatch match;
    match.patientName = answer.PatientName().trimmed();
    match.patientId = answer.PatientID().trimmed();
    match.birthDate = answer.PatientBirthDate().trimmed();
    match.sex = answer.PatientSex().trimmed();
    return match;
}

PatientMatch worklistEntryOf(const Image& answer) {
    PatientMatch entry = patientOf(answer);
    entry.fromWorklist = true;
    entry.scheduledProcedure = textOf(answer, DCM_ScheduledProcedureStepDescription);
    if (entry.scheduledProcedure.isEmpty())
        entry.scheduledProcedure = textOf(answer, DCM_RequestedProcedureDescription);
    entry.scheduledTime = textOf(answer, DCM_ScheduledProcedureStepStartTime);
    return entry;
}

// Each answer once, by the key given; at most `limit` of them.
template <typename Key>
PatientMatches distinctMatches(const FindAnswers& found, PatientMatch (*matchOf)(const Image&), Key keyOf, int limit) {
    PatientMatches result;
    result.moreThanLimit = found.overLimit;
    QSet<QString> seen;
    for (const Image& answer : found.answers) {
        PatientMatch match = matchOf(answer);
        if (seen.contains(keyOf(match)))
            continue;
        seen.insert(keyOf(match));
        // This check comes after the duplicate check, so repeats never count towards the limit and
        // never set the flag on their own.
        if (static_cast<int>(result.matches.size()) == limit) {
            result.moreThanLimit = true;
            break;
        }
        result.matches.push_back(std::move(match));
    }
    return result;
}

QString patientKey(const PatientMatch& match) {
    // A patient without an ID is told apart by name.
    return match.patientId.isEmpty() ? QLatin1Char('\n') + match.patientName : match.patientId;
}

QString worklistEntryKey(const PatientMatch& match) {
    // Entries count as the same only when ID, name, procedure and time all agree, so two different
    // steps of one patient on one day stay separate.
    return QStringList{match.patientId, match.patientName, match.scheduledProcedure, match.scheduledTime}.join(QLatin1Char('\n'));
}

} // namespace

// Blank text gives two empty keys, which pass onlyWildcards, so it counts as empty as well.
bool PatientSearchKeys::isEmpty() const { return onlyWildcards(patientId) && onlyWildcards(patientName); }

PatientSearchKeys patientSearchKeys(const QString& text) {
    // The length is checked on the trimmed text, before any character is filtered out.
    if (text.trimmed().size() > maxSearchTextLength)
        throw MorvaneError(ErrorNumber::InvalidArgument,
                           QStringLiteral("Der Suchbegriff ist zu lang (höchstens %1 Zeichen).").arg(maxSearchTextLength));
    // "Müller, Jö*" gives the ID key "Müller, Jö*" and the name key "Müller^Jö*".
    return {withoutForeignMatchingCharacters(text, QString()), patientNameKey(text)};
}

PatientMatches findArchivePatients(const DicomPeer& archive, const PatientSearchKeys& keys, int limit) {
    const char* patientRoot = UID_FINDPatientRootQueryRetrieveInformationModel;
    const char* studyRoot = UID_FINDStudyRootQueryRetrieveInformationModel;
    BoundedFindScu scu(limit);
    configureScu(scu, archive, findCommand);
    // Both models are proposed on one association; Patient Root is used whenever the archive
    // accepts it.
    scu.addPresentationContext(patientRoot, uncompressedTransferSyntaxes());
    scu.addPresentationContext(studyRoot, uncompressedTransferSyntaxes());
    ScuAssociation association(scu, archive, findCommand);

    T_ASC_PresentationContextID context = scu.findPresentationContextID(patientRoot, "");
    // findPresentationContextID gives 0 when no accepted context exists for the model.
    const bool patientLevel = context != 0;
    if (!patientLevel) {
        debugLine(QStringLiteral("Archive refuses Patient Root: patients searched at study level"));
        context = association.contextFor(studyRoot);
    }
    std::vector<DcmDataset> identifiers = byIdAndByName(keys, [patientLevel](DcmDataset& identifier) {
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, patientLevel ? "PATIENT" : "STUDY");
        // At STUDY level the Study Instance UID is asked for as a return key, and each study comes
        // back as its own answer; patientKey then folds them into one patient.
        if (!patientLevel)
            identifier.insertEmptyElement(DCM_StudyInstanceUID);
    });
    return distinctMatches(findEach(scu, association, context, archive, identifiers), patientOf, patientKey, limit);
}

PatientMatches findWorklistEntries(const DicomPeer& worklist, const PatientSearchKeys& keys, const QDate& day, int limit) {
    const char* model = UID_FINDModalityWorklistInformationModel;
    BoundedFindScu scu(limit);
    configureScu(scu, worklist, findCommand);
    scu.addPresentationContext(model, uncompressedTransferSyntaxes());
    ScuAssociation association(scu, worklist, findCommand);
    // The date goes into the DA form YYYYMMDD; the lambda captures it by reference, and
    // byIdAndByName calls that lambda while date is still alive.
    const QByteArray date = day.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    std::vector<DcmDataset> identifiers = byIdAndByName(keys, [&date](DcmDataset& identifier) {
        identifier.insertEmptyElement(DCM_RequestedProcedureDescription);
        DcmItem* step = nullptr;
        identifier.findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step);
        // If no item could be made, the identifier is sent without the date and the step's return
        // keys.
        if (step == nullptr)
            return;
        step->putAndInsertString(DCM_ScheduledProcedureStepStartDate, date.constData());
        step->insertEmptyElement(DCM_ScheduledProcedureStepStartTime);
        step->insertEmptyElement(DCM_ScheduledProcedureStepDescription);
        step->insertEmptyElement(DCM_Modality);
        step->insertEmptyElement(DCM_ScheduledStationAETitle);
    });
    return distinctMatches(findEach(scu, association, association.contextFor(model), worklist, identifiers),
                           worklistEntryOf, worklistEntryKey, limit);
}

} // namespace morvane
