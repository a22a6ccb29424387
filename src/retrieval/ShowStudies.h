#pragma once
namespace morvane {
class StudyGrid;

// "Aktuelle Studien anzeigen": today's ultrasound studies of the archive into the list,
// or the one placeholder row "keine Daten". Throws MorvaneError; the list is left as
// it was when the query fails.
void ShowStudies(StudyGrid& grid);

inline constexpr const char* placeholderText = "keine Daten";

} // namespace morvane
