#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "support/answered_syscalls.hpp"

// Each rename, new link and sync that a child process makes, as the kernel sees it, with the path
// it names: the order in which a file's name reaches the disk, which no file system shows after.
namespace vensilor::testing {

struct FileCall {
    enum class Kind : std::uint8_t { Rename, Sync };
    Kind kind;
    std::filesystem::path path; // the new name (of a rename or a link), or what was synced
};

class SeenFileCalls {
public:
    std::vector<FileCall> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Empty when the rename to `renamed` is followed by a sync of each of `folders`, each before
    // any later sync of a path that begins with `before` (when given); else what was seen.
    std::string synced_after_rename(std::filesystem::path const& renamed,
                                    std::vector<std::filesystem::path> const& folders,
                                    std::filesystem::path const& before = {}) const
    {
        auto const seen = calls();
        auto const real = [](std::filesystem::path const& path) {
            std::error_code ignored;
            return std::filesystem::weakly_canonical(path, ignored);
        };
        std::string const limit = before.empty() ? std::string() : real(before).string();
        std::size_t at = 0;
        while (at < seen.size() && !(seen[at].kind == FileCall::Kind::Rename && seen[at].path == real(renamed)))
            ++at;
        std::vector<bool> synced(folders.size(), false);
        for (std::size_t i = at; i < seen.size(); ++i) {
            if (seen[i].kind != FileCall::Kind::Sync)
                continue;
            if (!limit.empty() && seen[i].path.string().starts_with(limit))
                break;
            for (std::size_t f = 0; f < folders.size(); ++f)
                synced[f] = synced[f] || seen[i].path == real(folders[f]);
        }
        if (at < seen.size() && std::find(synced.begin(), synced.end(), false) == synced.end())
            return {};
        std::string text = "after the rename to " + renamed.string() + ", each of";
        for (auto const& folder : folders)
            text += " " + folder.string();
        text += " synced before " + (limit.empty() ? std::string("the end") : limit) + "; seen:\n";
        for (auto const& call : seen)
            text += (call.kind == FileCall::Kind::Rename ? "  rename to " : "  sync ") + call.path.string() + "\n";
        return text;
    }

    // A call, as the child makes it: its caller waits meanwhile.
    void note(seccomp_notif const& request)
    {
        auto const arg = [&](int n) { return request.data.args[n]; };
        auto const name = [&](int n) { return std::string(reinterpret_cast<char const*>(arg(n))); };
        auto const folder_of = [](int fd) {
            if (fd == AT_FDCWD)
                return std::filesystem::current_path();
            std::error_code ignored;
            return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored);
        };
        FileCall call{FileCall::Kind::Sync, {}};
        switch (request.data.nr) {
        case __NR_fsync:
        case __NR_fdatasync:
            call.path = folder_of(static_cast<int>(arg(0)));
            break;
        case __NR_rename:
            call = {FileCall::Kind::Rename, folder_of(AT_FDCWD) / name(1)};
            break;
        case __NR_renameat:
        case __NR_renameat2:
        case __NR_linkat:
            call = {FileCall::Kind::Rename, folder_of(static_cast<int>(arg(2))) / name(3)};
            break;
        default:
            return;
        }
        std::error_code ignored;
        if (call.kind == FileCall::Kind::Rename)
            call.path = std::filesystem::weakly_canonical(call.path, ignored);
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<FileCall> m_calls;
};

// Runs `work` in a child process that sees its own renames, new links and syncs, and gives its
// exit status: what `work` returned, or `filter_refused`. `refuse`, when given, is the errno that
// a call of that number fails with instead (0: it runs, and is seen).
inline int in_child_seeing_file_calls(std::function<int(SeenFileCalls const&)> const& work,
                                      std::function<int(long number)> refuse = {})
{
    SeenFileCalls seen;
    return in_child_with_answered_syscalls(
        {__NR_fsync, __NR_fdatasync, __NR_rename, __NR_renameat, __NR_renameat2, __NR_linkat},
        [&seen, refuse = std::move(refuse)](seccomp_notif const& request) {
            if (int const error = refuse ? refuse(request.data.nr) : 0; error != 0)
                return error;
            seen.note(request);
            return 0;
        },
        [&] { return work(seen); });
}

} // namespace vensilor::testing
