#pragma once

#include <memory>

#include "platform/clock.hpp"
#include "platform/credential_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/notices.hpp"
#include "platform/opener.hpp"
#include "platform/page_events.hpp"
#include "platform/paths.hpp"
#include "platform/restart.hpp"
#include "platform/start_at_login.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

// Everything the core asks of the desktop, in one place. `main` fills it with the Linux
// implementations, tests with the in-memory ones. A facility left empty is a fault of the
// program: the application handle stops the program when code asks for it.
namespace vensilor::platform {

struct Platform {
    std::shared_ptr<Windows> windows;
    std::shared_ptr<PageEvents> page_events;
    std::shared_ptr<Notices> notices;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<FileDialogs> dialogs;
    std::shared_ptr<StartAtLogin> start_at_login;
    std::shared_ptr<Paths> paths;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<Process> process;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Tray> tray;
};

} // namespace vensilor::platform
