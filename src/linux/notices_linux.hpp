#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/notices.hpp"

namespace vensilor::platform::linux_desktop {

// Desktop notices through the freedesktop notification service, over D-Bus without waiting for
// it: a service that hangs holds up nothing. Activation is the "default" action, with the token
// the service sends before it (ActivationToken); the body is escaped when the service reads markup. Each notice carries
// the icon of that name from the icon theme (none when empty).
class LinuxNotices final : public Notices {
public:
    LinuxNotices(std::string application_name, std::string icon_name);
    ~LinuxNotices() override;
    LinuxNotices(LinuxNotices const&) = delete;
    LinuxNotices& operator=(LinuxNotices const&) = delete;

    bool show(Notice notice, std::function<void(ActivationToken const&)> on_activate) override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// Whether the notice server, by its name and version, is one that sends no activation token but
// brings the program of a notice's desktop entry forward itself when the notice has no "default"
// action: GNOME Shell before 46. Its "default" action would leave the window behind.
bool notice_server_opens_the_program(std::string_view name, std::string_view version);

// The body as the service will show it: markup-escaped when it reads markup.
std::string notice_body_text(std::string const& body, bool service_reads_markup);

} // namespace vensilor::platform::linux_desktop
