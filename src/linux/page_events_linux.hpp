#pragma once

#include <atomic>

#include "linux/page_bridge_linux.hpp"
#include "platform/page_events.hpp"

namespace vensilor::platform::linux_desktop {

// Events to the page of the main window, through its bridge: the payload travels as an
// argument of the page's delivery function, never as script text.
class LinuxPageEvents final : public PageEvents {
public:
    // On the GTK thread; null when the window is gone.
    void attach(PageBridge* bridge);

    bool emit(std::string_view event, std::string_view payload_json) override;

private:
    PageBridge* m_bridge = nullptr; // read and written on the GTK thread only
    std::atomic<bool> m_attached{false};
};

} // namespace vensilor::platform::linux_desktop
