#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A disk that fails part-way through a folder listing, which no real folder does on demand: the
// reads of directory entries (getdents64) made by the calling thread, and by threads it starts
// afterwards, are answered one by one by a thread of the test. The filter cannot be taken off
// again, so this belongs in the child process of a death test only.
namespace vensilor::testing {

// `answer(n)` decides the nth read, counted from 1: 0 lets it run, any other value is the errno
// it fails with. False when the kernel refused the filter.
inline bool fail_listing_reads(std::function<int(int)> answer)
{
    std::promise<int> listener;
    auto listening = listener.get_future();
    // Started before the filter, so that its own calls are not held by it.
    std::thread([answer = std::move(answer), listening = std::move(listening)]() mutable {
        int const fd = listening.get();
        if (fd < 0)
            return;
        for (int n = 1;; ++n) {
            seccomp_notif request{};
            if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            if (int const error = answer(n); error != 0)
                response.error = -error;
            else
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            (void)::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }).detach();

    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getdents64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog const filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        fd = static_cast<int>(
            ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    listener.set_value(fd);
    return fd >= 0;
}

inline constexpr int filter_refused = 77;

// Runs `work` in a child process whose listing reads `answer` decides, and gives its exit status:
// what `work` returned, or `filter_refused`. The child ends without unwinding anything.
inline int in_child_with_failing_listing_reads(std::function<int(int)> answer, std::function<int()> const& work)
{
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (!fail_listing_reads(std::move(answer)))
            std::_Exit(filter_refused);
        int const status = work();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vensilor::testing
