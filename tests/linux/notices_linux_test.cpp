#include <string>

#include <gtest/gtest.h>

#include "linux/notices_linux.hpp"

namespace vensilor::platform::linux_desktop {
namespace {

// GNOME Shell before 46 sends no activation token; it brings the program of the notice's desktop
// entry forward itself, but only for a notice without a "default" action.
TEST(Notices, OnlyGnomeShellBefore46OpensTheProgramItself)
{
    struct Case {
        char const* name;
        char const* version;
        bool opens;
    };
    Case const cases[] = {
        {"gnome-shell", "43.9", true},  {"gnome-shell", "45.0", true}, {"gnome-shell", "46.0", false},
        {"gnome-shell", "47.2", false}, {"gnome-shell", "", false},    {"gnome-shell", "unknown", false},
        {"Plasma", "5.27", false},      {"dunst", "1.9.0", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(notice_server_opens_the_program(c.name, c.version), c.opens) << c.name << " " << c.version;
}

} // namespace
} // namespace vensilor::platform::linux_desktop
