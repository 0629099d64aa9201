/*
 * Creates folders and sets modes so that only the owner has access. Failures come back as errno
 * values with the step that met them.
 */
#include "store/private_files.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace vensilor::store {

using records::AppError;
using records::Result;

bool has_nul(std::filesystem::path const& path) { return path.native().find('\0') != std::string::npos; }

Result<void> make_private_folder(std::filesystem::path const& folder)
{
    if (has_nul(folder))
        return AppError::io_errno(EINVAL, "create folder");
    std::filesystem::path current;
    // For /a/b this tries /, then /a, then /a/b; a parent that exists keeps its mode.
    for (auto const& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), private_folder_mode) != 0 && errno != EEXIST)
            return AppError::io_errno(errno, "create folder " + current.string());
    }
    // EEXIST is also the answer for a plain file of that name, so the type is checked here.
    struct stat info = {};
    if (::stat(folder.c_str(), &info) != 0)
        return AppError::io_errno(errno, "read folder " + folder.string());
    if (!S_ISDIR(info.st_mode))
        return AppError::io_errno(ENOTDIR, "create folder " + folder.string());
    // The mask takes in the setuid, setgid and sticky bits: 02700 differs from 0700 and is reset.
    if ((info.st_mode & 07777) != private_folder_mode && ::chmod(folder.c_str(), private_folder_mode) != 0)
        return AppError::io_errno(errno, "set folder mode " + folder.string());
    return records::ok();
}

Result<void> make_private_if_present(std::filesystem::path const& file)
{
    if (::chmod(file.c_str(), private_file_mode) != 0 && errno != ENOENT)
        return AppError::io_errno(errno, "set file mode " + file.string());
    return records::ok();
}

} // namespace vensilor::store
