// Preloaded into the program by tests: a file system that keeps no locks under one folder. Every
// record lock command (F_SETLK, F_SETLKW, F_GETLK and their open file description forms) on a file
// under VENSILOR_TEST_REFUSE_LOCKS_UNDER fails with the errno VENSILOR_TEST_REFUSE_LOCKS_ERRNO;
// VENSILOR_TEST_REFUSE_LOCKS names the forms refused: "all", "process" (the ones SQLite takes) or
// "ofd". Everything else goes to the C library. Given VENSILOR_TEST_LOADED_AT, it writes there the
// monotonic time, in nanoseconds, at which the program's libraries were loaded and its own code
// was about to run.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

using Fcntl = int (*)(int, int, ...);

struct Refusal {
    std::string folder; // with its trailing "/"
    int error = 0;
    bool process = false;
    bool ofd = false;
};

Refusal const& refusal()
{
    static Refusal const read = [] {
        Refusal r;
        char const* folder = std::getenv("VENSILOR_TEST_REFUSE_LOCKS_UNDER");
        char const* error = std::getenv("VENSILOR_TEST_REFUSE_LOCKS_ERRNO");
        char const* forms = std::getenv("VENSILOR_TEST_REFUSE_LOCKS");
        if (!folder || !*folder || !error || !forms)
            return r;
        r.folder = std::string(folder) + "/";
        r.error = std::atoi(error);
        r.process = std::strcmp(forms, "all") == 0 || std::strcmp(forms, "process") == 0;
        r.ofd = std::strcmp(forms, "all") == 0 || std::strcmp(forms, "ofd") == 0;
        return r;
    }();
    return read;
}

bool refused(int fd, int command)
{
    Refusal const& r = refusal();
    bool const process = command == F_SETLK || command == F_SETLKW || command == F_GETLK;
    bool const ofd = command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
    if (r.error == 0 || !((process && r.process) || (ofd && r.ofd)))
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t const length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    return std::string(path, static_cast<std::size_t>(length)).starts_with(r.folder);
}

int forward(char const* name, int fd, int command, void* argument)
{
    static Fcntl const next_fcntl = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl"));
    static Fcntl const next_fcntl64 = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl64"));
    if (refused(fd, command)) {
        errno = refusal().error;
        return -1;
    }
    Fcntl const next = std::strcmp(name, "fcntl64") == 0 && next_fcntl64 ? next_fcntl64 : next_fcntl;
    return next(fd, command, argument);
}

__attribute__((constructor)) void note_loaded()
{
    char const* path = std::getenv("VENSILOR_TEST_LOADED_AT");
    if (!path || !*path)
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(out);
    }
}

} // namespace

// Every command's argument is an int or a pointer, passed in the same register.
extern "C" int fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    return forward("fcntl", fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    return forward("fcntl64", fd, command, argument);
}
