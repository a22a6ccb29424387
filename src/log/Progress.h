#pragma once
// How long work tells how far it got: called from the thread that does the work with
// done of total (total 0: unknown). The guarded wait shows it; the network reports it.
#include <functional>

namespace morvane {

using Progress = std::function<void(int done, int total)>;

} // namespace morvane
