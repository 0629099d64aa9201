#pragma once

#include <functional>
#include <utility>

#include "support/answered_syscalls.hpp"

// A disk that fails part-way through a folder listing, which no real folder does on demand: the
// reads of directory entries (getdents64) are answered one by one by a thread of the test.
namespace vensilor::testing {

// Runs `work` in a child process whose listing reads `answer(n)` decides, the nth read counted
// from 1: 0 lets it run, any other value is the errno it fails with. Gives the child's exit
// status: what `work` returned, or `filter_refused`.
inline int in_child_with_failing_listing_reads(std::function<int(int)> answer, std::function<int()> const& work)
{
    return in_child_with_answered_syscalls(
        {__NR_getdents64}, [answer = std::move(answer), n = 0](seccomp_notif const&) mutable { return answer(++n); },
        work);
}

} // namespace vensilor::testing
