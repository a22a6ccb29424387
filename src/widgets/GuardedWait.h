#pragma once
// Network and database calls run on a worker thread while the GUI thread waits here:
// input to every window is blocked, the hourglass shows, windows keep painting,
// queued events (such as received images) are delivered, and progress is shown.
// An exception thrown by the work is rethrown unchanged on the GUI thread.
// Progress shows in a small window without a cancel button that appears only when
// the wait lasts longer than half a second. Off the GUI thread the work just runs.
#include "log/Progress.h"

#include <QString>
#include <functional>

namespace morvane {

void guardedWait(const QString& what, const std::function<void(const Progress&)>& work);

} // namespace morvane
