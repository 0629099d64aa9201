/*
 * Gives a test a private folder on the real file system, and helpers that read a path's permission
 * bits and a command's output.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace vensilor::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp fills in the six X in place and makes the folder with mode 0700.
        std::string pattern = (std::filesystem::temp_directory_path() / "vensilor-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_path = pattern;
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;
    ~TempFolder()
    {
        std::error_code error;
        // A test may have taken away the rights needed to empty the folder. Errors are dropped
        // because a destructor must not throw.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(m_path, error);
    }

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info = {};
    // lstat reads a link itself, not its target; 0 also stands for a path that cannot be read.
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Runs a shell command and gives its standard output.
inline std::string run_command(std::string const& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

} // namespace vensilor::testing
