// A later launch of a program that holds its one instance under the identifier in
// VENSILOR_PROBE_IDENTIFIER: it hands its own arguments to that program and ends with its status.
#include <cstdlib>
#include <string>
#include <variant>

#include "linux/single_instance_linux.hpp"

int main(int argc, char** argv)
{
    // As the program does: what its launcher gave it goes with its launch.
    auto const tokens = vensilor::platform::linux_desktop::take_launch_tokens();
    char const* identifier = std::getenv("VENSILOR_PROBE_IDENTIFIER");
    if (!identifier)
        return 2;
    auto const ignore = [](vensilor::platform::linux_desktop::Launch) {};
    vensilor::platform::linux_desktop::SingleInstance instance(identifier, ignore, ignore, [] {});
    auto const role = instance.register_instance();
    auto const* found = std::get_if<vensilor::platform::linux_desktop::InstanceRole>(&role);
    if (!found || *found != vensilor::platform::linux_desktop::InstanceRole::Remote)
        return 3; // no program to hand over to
    return instance.run(argc, argv, tokens);
}
