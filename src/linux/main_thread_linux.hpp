#pragma once

#include <functional>

namespace vensilor::platform::linux_desktop {

// Runs `work` on the GTK main thread: at once when already there, else from the main loop.
// GTK and WebKit objects may only be touched there.
void run_on_main_thread(std::function<void()> work);

} // namespace vensilor::platform::linux_desktop
