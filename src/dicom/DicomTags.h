#pragma once
// The DICOM attributes the actions read and write, by their standard names, so that
// no layer above dicom spells a tag as two numbers. Free of DCMTK, like
// every header the actions include.
#include <QtGlobal>

namespace morvane {

struct DicomTag {
    quint16 group = 0;
    quint16 element = 0;
    friend constexpr bool operator==(DicomTag, DicomTag) = default;
};

namespace tag {
inline constexpr DicomTag SOPInstanceUID{0x0008, 0x0018};
inline constexpr DicomTag StudyDate{0x0008, 0x0020};
inline constexpr DicomTag StudyTime{0x0008, 0x0030};
inline constexpr DicomTag QueryRetrieveLevel{0x0008, 0x0052};
inline constexpr DicomTag Modality{0x0008, 0x0060};
inline constexpr DicomTag NumberOfStudyRelatedInstances{0x0020, 0x1208};
inline constexpr DicomTag StudyDescription{0x0008, 0x1030};
inline constexpr DicomTag PatientName{0x0010, 0x0010};
inline constexpr DicomTag PatientID{0x0010, 0x0020};
inline constexpr DicomTag PatientBirthDate{0x0010, 0x0030};
inline constexpr DicomTag PatientSex{0x0010, 0x0040};
inline constexpr DicomTag StudyInstanceUID{0x0020, 0x000D};
inline constexpr DicomTag SeriesInstanceUID{0x0020, 0x000E};
} // namespace tag

} // namespace morvane
