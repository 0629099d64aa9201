#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

// What the benchmarks that measure beside curl share.
namespace vensilor::bench {

// Starts `arguments` (the program first, looked up on PATH unless it is a path) in a process of
// its own. With `output`, its standard output goes into that file, and with `errors_too` its
// standard error as well: a pipe that nobody reads would stop it once full. 0 when it could not
// start.
inline pid_t spawn(std::vector<std::string> arguments, std::filesystem::path const& output = {},
                   bool errors_too = false)
{
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors_too)
            posix_spawn_file_actions_adddup2(&files, 1, 2);
    }
    pid_t pid = 0;
    int const spawned = ::posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return spawned == 0 ? pid : 0;
}

// Waits for a process of `spawn`; true when it succeeded.
inline bool succeeded(pid_t pid)
{
    if (pid <= 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs curl with these arguments in a process of its own, its standard output into `output` when
// given, and waits for it; true when it succeeded.
inline bool run_curl(std::vector<std::string> arguments, std::filesystem::path const& output = {})
{
    arguments.insert(arguments.begin(), "curl");
    return succeeded(spawn(std::move(arguments), output));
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

// A benchmark's "--name=N" setting: its default until given, and the least it takes.
struct Count {
    char const* name;
    int value;
    int least = 1;
};

// Where the scratch folder goes ("--folder=PATH", else $TMPDIR, else /tmp), with the counts read
// into theirs; none, with the usage or the refused count on standard error, for anything else.
inline std::optional<std::filesystem::path> read_arguments(int argc, char** argv, char const* program,
                                                           std::initializer_list<Count*> counts)
{
    char const* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        std::string_view const arg = argv[i];
        bool known = false;
        if (arg.starts_with("--folder=")) {
            base = std::string(arg.substr(9));
            known = true;
        }
        for (Count* count : counts) {
            std::string const prefix = std::string("--") + count->name + "=";
            if (known || !arg.starts_with(prefix))
                continue;
            auto const digits = arg.substr(prefix.size());
            auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count->value);
            if (error != std::errc() || end != digits.data() + digits.size() || count->value < count->least) {
                std::fprintf(stderr, "--%s must be a whole number of at least %d\n", count->name, count->least);
                return std::nullopt;
            }
            known = true;
        }
        if (!known) {
            std::string usage = std::string("usage: ") + program + " [--folder=PATH]";
            for (Count const* count : counts)
                usage += std::string(" [--") + count->name + "=" + std::to_string(count->value) + "]";
            std::fprintf(stderr, "%s\n", usage.c_str());
            return std::nullopt;
        }
    }
    return base;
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
