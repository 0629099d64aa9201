#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// System calls that no real disk fails or reports on demand, answered one by one by a thread of
// the test as the calling thread (and the threads it starts afterwards) makes them. The filter
// cannot be taken off again, so this belongs in a child process only.
namespace vensilor::testing {

// Each call of one of `numbers` waits for `answer(request)`, in the order they are made: 0 lets it
// run, any other value is the errno it fails with. The request's arguments point into this
// process, whose caller waits meanwhile. False when the kernel refused the filter.
inline bool answer_syscalls(std::vector<int> const& numbers, std::function<int(seccomp_notif const&)> answer)
{
    std::promise<int> listener;
    auto listening = listener.get_future();
    // Started before the filter, so that its own calls are not held by it.
    std::thread([answer = std::move(answer), listening = std::move(listening)]() mutable {
        int const fd = listening.get();
        if (fd < 0)
            return;
        for (;;) {
            seccomp_notif request{};
            if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            seccomp_notif_resp response{};
            response.id = request.id;
            if (int const error = answer(request); error != 0)
                response.error = -error;
            else
                response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            (void)::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
    }).detach();

    // The number, then for each wanted one a jump to the notifying return past the rest.
    std::vector<sock_filter> program{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numbers[i]),
                                   static_cast<unsigned char>(numbers.size() - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    sock_fprog const filter{static_cast<unsigned short>(program.size()), program.data()};
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        fd = static_cast<int>(
            ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    listener.set_value(fd);
    return fd >= 0;
}

inline constexpr int filter_refused = 77;

// Runs `work` in a child process whose calls of `numbers` `answer` decides, and gives its exit
// status: what `work` returned, or `filter_refused`. The child ends without unwinding anything.
inline int in_child_with_answered_syscalls(std::vector<int> const& numbers,
                                           std::function<int(seccomp_notif const&)> answer,
                                           std::function<int()> const& work)
{
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (!answer_syscalls(numbers, std::move(answer)))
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
