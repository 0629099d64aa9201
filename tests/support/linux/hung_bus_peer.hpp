#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A desktop service that hangs: it owns the given names on the session bus, takes every call
// made to them and never answers one. It runs on its own connection and thread.
namespace vensilor::testing {

class HungBusPeer {
public:
    explicit HungBusPeer(std::vector<std::string> names);
    ~HungBusPeer();
    HungBusPeer(HungBusPeer const&) = delete;
    HungBusPeer& operator=(HungBusPeer const&) = delete;

    // Whether it owns every name.
    bool ready() const;
    // The calls taken so far, each as "interface.member".
    std::vector<std::string> calls() const;
    // Waits until, for each of these, a call that starts with it was taken ("interface." or
    // "interface.member"); false when `timeout` passed first.
    bool wait_for_calls(std::vector<std::string> const& calls, std::chrono::milliseconds timeout) const;

    // What the file manager, the notification service and the tray host are each first asked.
    static std::vector<std::string> desktop_calls();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The names of the desktop's file manager, notification service and tray host.
std::vector<std::string> desktop_service_names();

} // namespace vensilor::testing
