#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise ends the run as a crash, so libFuzzer keeps the input that showed it.
namespace vensilor::fuzz {

inline void require(bool holds, char const* promise)
{
    if (holds)
        return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

} // namespace vensilor::fuzz
