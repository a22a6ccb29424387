#pragma once
// The program's start between its application object and its event loop, shared by
// main() and the start-up benchmark, so that what the benchmark times is the
// program's own start.
#include <memory>

namespace morvane {

class frmMain;

// Names the program, loads what the first paint needs (the font), builds the main
// window and shows it; Qt's German texts and the application icon, which the first
// paint does not show, follow right after it. Null when the window could not take
// the program folder (it has said so and touched nothing): the program must end.
std::unique_ptr<frmMain> openMainWindow();

} // namespace morvane
