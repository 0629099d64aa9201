/*
 * Hands page events from the calling thread to the bridge on the GTK thread, copying both texts
 * for the trip.
 */
#include "linux/page_events_linux.hpp"

#include <string>

#include "linux/main_thread_linux.hpp"

namespace vensilor::platform::linux_desktop {

void LinuxPageEvents::attach(PageBridge* bridge)
{
    m_bridge = bridge;
    m_attached = bridge != nullptr;
}

bool LinuxPageEvents::emit(std::string_view event, std::string_view payload_json)
{
    if (!m_attached)
        return false;
    run_on_main_thread([this, event = std::string(event), payload = std::string(payload_json)] {
        // The bridge may have been detached between the post and this run.
        if (m_bridge)
            m_bridge->emit(event, payload);
    });
    return true;
}

} // namespace vensilor::platform::linux_desktop
