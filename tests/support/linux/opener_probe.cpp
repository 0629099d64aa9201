// A program that opens an address (its first argument) and a file (its second) through the
// desktop's handlers with the program's own opener, says "opened" on standard output once both
// were handed over, and runs on until a signal ends it, as the program does.
#include <cstdio>

#include <gtk/gtk.h>

#include "linux/opener_linux.hpp"

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv) || argc != 3)
        return 2;
    vensilor::platform::linux_desktop::LinuxOpener opener;
    bool const address = opener.open_url(argv[1]);
    bool const file = opener.open_path(argv[2]);
    std::printf("%s\n", address && file ? "opened" : "failed");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
