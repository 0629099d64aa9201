#pragma once

#include <filesystem>
#include <string_view>

#include "app/core/app.hpp"
#include "records/account.hpp"
#include "records/result.hpp"

// The download of an editing copy from the address the edit reply gives: on the workspace's own
// origin with the account's token, anywhere else only when it passes the storage check, and then
// without the token. The body streams into "{stem}.partial" beside the copy, is flushed, and only
// then renamed to the copy's name, so a copy under its final name is always whole.
namespace vensilor::commands {

inline constexpr char download_refused[] = "This file couldn't be downloaded. Try again, or open it in Vensilor";

// The temporary name: the copy's extension replaced by "partial" (report.docx: report.partial).
std::filesystem::path partial_path(std::filesystem::path const& copy);

// A failure leaves the temporary file as it is; the caller removes the session's folder.
records::Result<void> download_edit_copy(core::App const& app, records::Account const& account,
                                         std::string_view download_url, std::filesystem::path const& copy);

} // namespace vensilor::commands
