#pragma once

// The current user's entry that starts the program at login, hidden ("--background").
namespace vensilor::platform {

class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;

    // False when the entry could not be written or removed. Disabling an entry that is not
    // there fails too: the setting shown was not what the session held.
    virtual bool enable() = 0;
    virtual bool disable() = 0;
    virtual bool is_enabled() = 0;
};

} // namespace vensilor::platform
