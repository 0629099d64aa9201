#pragma once

#include <cstdint>
#include <filesystem>

// Whether a working copy is still open in the application that edits it. Linux has no sharing
// modes, so two signals stand in for a refused exclusive open: the lock files office suites put
// beside a document, and a write lease, which the kernel grants only while no other process has
// the file open. Applications that read a file and close it again leave neither, so for any type
// but the office ones a copy that looks free is only "unknown".
namespace vensilor::editing {

enum class CopyState : std::uint8_t { Open, Closed, Unknown };

// Lock files of office suites: "~$name" (Microsoft Office) and ".~lock.name#" (LibreOffice).
bool is_office_lock_name(std::filesystem::path const& name);

// Open when a lock file lies beside the copy or another process holds the copy open; else Closed
// for an office document and Unknown for any other type, or when the copy cannot be probed.
CopyState edit_copy_closed(std::filesystem::path const& path);

// Whether removing the folder would pull a file from under its application: a lock file in it,
// or a file in it that another process holds open. What cannot be probed counts as free.
bool folder_in_use(std::filesystem::path const& folder);

} // namespace vensilor::editing
