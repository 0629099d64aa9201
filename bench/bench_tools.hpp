#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

// What the benchmarks that measure beside curl share.
namespace vensilor::bench {

// Runs curl with these arguments in a process of its own and waits for it; true when it
// succeeded.
inline bool run_curl(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "curl");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One part PUT to its storage address by curl, as the program sends it. "Expect:" keeps curl
// from waiting for "100 Continue", which ours never asks for either.
inline bool send_curl_part(std::filesystem::path const& ca_file, std::filesystem::path const& file,
                           std::string const& checksum, std::string const& url)
{
    return run_curl({"--silent", "--show-error", "--fail", "--http1.1", "--cacert", ca_file.string(), "-T",
                     file.string(), "-H", "Content-Type: application/pdf", "-H", "x-amz-checksum-sha256: " + checksum,
                     "-H", "Expect:", "-o", "/dev/null", url});
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto const middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A new private folder under `base`; none (and the reason on standard error) when it cannot be made.
// A folder of the benchmark's own, removed with all it holds when the benchmark is done.
class ScratchFolder {
public:
    explicit ScratchFolder(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ScratchFolder(ScratchFolder&& other) noexcept
        : m_path(std::exchange(other.m_path, {}))
    {
    }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::optional<ScratchFolder> make_scratch_folder(std::filesystem::path const& base, std::string const& prefix)
{
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    return ScratchFolder(std::filesystem::path(pattern));
}

struct Rounds {
    std::vector<double> ours;
    std::vector<double> curl;
    bool failed = false;
};

// A warm-up round, then `rounds` more, alternating which side goes first. `measure(true)` is
// ours, `measure(false)` curl's; a negative figure fails the run. `report` prints each round.
inline Rounds interleaved_rounds(int rounds, std::function<double(bool ours)> const& measure,
                                 std::function<void(int round, double ours, double curl)> const& report)
{
    Rounds result;
    for (int round = 0; round <= rounds && !result.failed; ++round) {
        double ours = 0;
        double curl = 0;
        if (round % 2 == 0) {
            ours = measure(true);
            curl = measure(false);
        } else {
            curl = measure(false);
            ours = measure(true);
        }
        result.failed = ours < 0 || curl < 0;
        report(round, ours, curl);
        std::fflush(stdout);
        if (round > 0) {
            result.ours.push_back(ours);
            result.curl.push_back(curl);
        }
    }
    return result;
}

} // namespace vensilor::bench
