/*
 * Fetches one editing copy to disk. `download_edit_copy` settles the target and its credentials,
 * then streams the body through `PartialFile::write`, which is the request's sink. After the send
 * it looks at a write failure first, then a transport failure, then the status. Only a 2xx answer
 * reaches `finish`, which flushes the file and renames it into place.
 */
#include "app/commands/edit_download.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "app/credentials/credentials.hpp"
#include "app/network/endpoints.hpp"
#include "app/network/http_client.hpp"
#include "base/file_io.hpp"
#include "base/stop_points.hpp"

namespace vensilor::commands {

using records::AppError;
using records::Result;

namespace {

// The temporary file, closed whatever way the download ends.
class PartialFile {
public:
    explicit PartialFile(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }
    ~PartialFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PartialFile(PartialFile const&) = delete;
    PartialFile& operator=(PartialFile const&) = delete;

    // Opens on the first call and does nothing on later ones, so `write` can call it for every
    // piece, and `finish` still creates the file when the body was empty.
    Result<void> open()
    {
        if (m_fd >= 0)
            return records::ok();
        // O_NOFOLLOW refuses a symbolic link at this name, O_TRUNC drops the bytes of an earlier
        // attempt, and 0600 gives a newly created file to its owner alone.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return AppError::io_errno(errno, "create the downloaded copy");
        return records::ok();
    }

    // False stops the transfer; the failure is kept for the caller.
    bool write(std::string_view piece)
    {
        auto opened = open();
        if (!opened) {
            m_failure.emplace(std::move(opened).error());
            return false;
        }
        if (int const error = base::write_all(m_fd, piece); error != 0) {
            m_failure.emplace(AppError::io_errno(error, "write the downloaded copy"));
            return false;
        }
        return true;
    }

    Result<void> finish(std::filesystem::path const& copy)
    {
        VENSILOR_TRY(open());
        // Without this flush before the rename, a crash could leave the final name on a file whose
        // data never reached the disk.
        if (int const error = base::flush_file_data(m_fd); error != 0)
            return AppError::io_errno(error, "flush the downloaded copy");
        std::error_code renamed;
        std::filesystem::rename(m_path, copy, renamed);
        if (renamed)
            return AppError::io(renamed, "rename the downloaded copy");
        base::durable_step("editing copy downloaded");
        // The session is marked ready for editing next: its copy's name must be on disk first.
        if (int const error = base::flush_folder(copy.parent_path()); error != 0)
            return AppError::io_errno(error, "flush the downloaded copy's folder");
        return records::ok();
    }

    std::optional<AppError>& failure() { return m_failure; }

private:
    std::filesystem::path m_path;
    // Stays -1 until the first successful `open`, which is how `open` and the destructor know
    // whether there is a descriptor.
    int m_fd = -1;
    // Set by `write`, because a sink can report no more than false; failures in `finish` are
    // returned directly.
    std::optional<AppError> m_failure;
};

} // namespace

// Only the last dot counts: archive.tar.gz becomes archive.tar.partial, and a name without a dot
// just gains ".partial".
std::filesystem::path partial_path(std::filesystem::path const& copy)
{
    auto name = copy.filename().string();
    auto const dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return copy.parent_path() / (name + ".partial");
}

Result<void> download_edit_copy(core::App const& app, records::Account const& account, std::string_view download_url,
                                std::filesystem::path const& copy)
{
    auto const& config = app.server_config();
    // Parsed only to refuse malformed text with its own message; `download_target` takes the text
    // again.
    if (!network::parse_url(download_url))
        return AppError::invalid(network::download_address_invalid);
    VENSILOR_TRY_ASSIGN(auto const client, network::build_transfer_client(config));
    VENSILOR_TRY_ASSIGN(auto target, network::download_target(account, download_url, config));
    network::HttpRequest request;
    request.method = network::HttpMethod::Get;
    if (target.auth == network::DownloadAuth::WorkspaceToken) {
        // A user name in the address would have the client send credentials of its own.
        target.url.username.clear();
        target.url.password.clear();
        VENSILOR_TRY_ASSIGN(auto const token, credentials::read_token(app, account));
        request.headers.push_back({"Authorization", "Bearer " + token});
    }
    request.url = std::move(target.url);
    PartialFile partial(partial_path(copy));
    // The sink holds a reference, so `partial` must outlive the send.
    request.body_sink = [&partial](std::string_view piece) { return partial.write(piece); };
    auto response = client.send(request);
    // Comes before the response, since a sink that returned false also cut the transfer short, and
    // the disk error is the cause to report.
    if (partial.failure())
        return std::move(*partial.failure());
    if (!response)
        return std::move(response).error();
    // The partial file may hold the body of an error answer by now; returning before `finish`
    // keeps it from taking the copy's name.
    if (response->status < 200 || response->status > 299)
        return AppError::invalid(download_refused);
    return partial.finish(copy);
}

} // namespace vensilor::commands
