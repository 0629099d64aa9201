/*
 * Finds, downloads, verifies and installs updates. check_for_update reads the manifest, downloads
 * a newer package, verifies it and leaves it in the app state's `pending_update` slot;
 * install_ready_update takes it from there, verifies it again and replaces the executable before
 * the program restarts or exits. run_update_checks repeats the check until the run time stops. The
 * slot is locked just to read, fill or empty it, not during network or disk work. Callers get
 * fixed texts that do not tell the cause.
 */
#include "app/updates/updater.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/events.hpp"
#include "app/core/notifications.hpp"
#include "app/network/http_client.hpp"
#include "app/updates/manifest.hpp"
#include "base/file_io.hpp"
#include "base/uuid.hpp"

namespace vensilor::updates {

using records::AppError;
using records::Result;

namespace {

constexpr char no_updates[] = "This build does not receive updates";
constexpr char no_key[] = "This build has no update signing key";
constexpr char address_invalid[] = "The update address is invalid";
constexpr char unavailable[] = "Updates are unavailable";
constexpr char check_failed[] = "Updates could not be checked. Retry later";
constexpr char download_failed[] = "The update could not be downloaded. Retry later";
constexpr char install_failed[] = "The update could not be installed. Retry later";

std::span<unsigned char const> bytes_of(std::vector<unsigned char> const& bytes)
{
    return {bytes.data(), bytes.size()};
}

// An empty optional is a success with nothing to install: the server answered 204, or its release
// is not above the running version.
Result<std::optional<Release>> fetch_release(core::App const& app, Updater const& updater)
{
    auto client = network::build_http_client(updater.config);
    if (!client)
        return AppError::invalid(check_failed);
    network::HttpRequest request;
    request.url = updater.manifest_url;
    request.headers = {{"Accept", "application/json"}};
    request.body_limit = updater.config.http.api_body_limit;
    auto const response = client->send(request);
    if (!response)
        return AppError::invalid(check_failed);
    if (response->status == 204)
        return std::optional<Release>();
    if (response->status < 200 || response->status > 299)
        return AppError::invalid(check_failed);
    auto release = read_manifest(response->body, platform_keys(updater.config.updates.installer_kind));
    if (!release)
        return AppError::invalid(check_failed);
    // With 1.2.0 running, 1.2.0 and 1.1.9 give nothing, while 1.2.0+1 counts as newer. If the
    // running version does not parse, there is nothing to compare with and the manifest's release
    // is taken.
    auto const running = parse_version(app.info().version);
    if (running && compare(release->version, *running) != std::strong_ordering::greater)
        return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
}

// Hands out the bytes only after the manifest's signature has been verified over the whole body. A
// bad signature gives the same error as a failed transfer.
Result<std::vector<unsigned char>> download(Updater const& updater, Release const& release)
{
    auto const url = network::parse_url(release.url);
    if (!url)
        return AppError::invalid(download_failed);
    auto client = network::build_transfer_client(updater.config);
    if (!client)
        return AppError::invalid(download_failed);
    network::HttpRequest request;
    request.url = *url;
    request.body_limit = updater.config.updates.package_limit;
    auto const response = client->send(request);
    if (!response)
        return AppError::invalid(download_failed);
    if (response->status < 200 || response->status > 299)
        return AppError::invalid(download_failed);
    std::vector<unsigned char> bytes(response->body.begin(), response->body.end());
    if (!verify_minisign(updater.key, release.signature, bytes_of(bytes)))
        return AppError::invalid(download_failed);
    return bytes;
}

} // namespace

// The order of the checks picks the message: no address, no key, an address that does not parse,
// and then one shared text for a scheme other than https or a malformed key.
Result<Updater> build_updater(network::ServerConfig const& config)
{
    if (!config.updates.manifest_url)
        return AppError::invalid(no_updates);
    if (!config.updates.public_key)
        return AppError::invalid(no_key);
    auto key = parse_minisign_public_key(*config.updates.public_key);
    auto url = network::parse_url(*config.updates.manifest_url);
    if (!url)
        return AppError::invalid(address_invalid);
    if (url->scheme != "https" || !key)
        return AppError::invalid(unavailable);
    return Updater{std::move(*url), *key, config};
}

std::optional<std::string> ready_update_version(core::App const& app)
{
    auto slot = core::app_state(app).pending_update.lock();
    // A poisoned slot reads as no update here, whereas checking and installing report it as an
    // error.
    if (slot.poisoned() || !slot->has_value())
        return std::nullopt;
    return (*slot)->version;
}

Result<std::optional<std::string>> check_for_update(core::App const& app, network::ServerConfig const& config)
{
    // A waiting package ends the check before any request, so a still newer release is not looked
    // for until the slot has been emptied.
    if (auto ready = ready_update_version(app))
        return std::optional<std::string>(std::move(*ready));
    VENSILOR_TRY_ASSIGN(auto updater, build_updater(config));
    VENSILOR_TRY_ASSIGN(auto release, fetch_release(app, updater));
    if (!release)
        return std::optional<std::string>();
    VENSILOR_TRY_ASSIGN(auto package, download(updater, *release));
    std::string version = release->version.text();
    {
        // Locked only after the download, so other users of the slot do not wait for the network.
        auto slot = core::app_state(app).pending_update.lock();
        if (slot.poisoned())
            return AppError::invalid(unavailable);
        *slot = core::PendingUpdate{version, release->url, release->signature, std::move(package)};
    }
    (void)core::emit_signal(app, core::changed_event);
    return std::optional<std::string>(std::move(version));
}

// Writes the bytes to a temporary file beside the target, then renames it over the target, so that
// path names either the old program or the complete new one. The running process keeps the old
// file open by its inode, which is why its executable can be replaced while it runs. A failed step
// removes the temporary file and leaves the target as it was.
Result<void> replace_executable(std::filesystem::path const& target, std::span<unsigned char const> bytes)
{
    auto const failed = AppError::invalid(install_failed);
    auto const name = base::new_uuid();
    if (!name)
        return failed;
    // A fresh name made with O_EXCL in the target's own folder: nobody can have put a file there
    // first, and the rename cannot cross file systems.
    std::string partial_name = ".";
    partial_name += target.filename().string();
    partial_name += ".update-";
    partial_name += *name;
    auto const partial = target.parent_path() / partial_name;
    int const fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0)
        return failed;
    // The flush comes before the rename, or a crash could leave the target's name on data that
    // never reached the disk. fchmod sets the mode exactly, as the one given to open is subject to
    // the umask.
    bool const written
        = base::write_all(fd, std::as_bytes(bytes)) == 0 && base::flush_file(fd) == 0 && ::fchmod(fd, 0755) == 0;
    // Closed on its own line so that the descriptor is released even after a failed write; an
    // error from close counts as a failure too.
    bool const closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        return failed;
    }
    // The rename has happened; a folder that cannot be flushed does not undo it.
    (void)base::flush_folder(target.parent_path());
    return {};
}

// False means that no update was waiting. The package leaves the slot before anything is tried, so
// after a failed install it is gone and a later check has to download it again.
Result<bool> install_ready_update(core::App const& app, AfterInstall after, network::ServerConfig const& config)
{
    std::optional<core::PendingUpdate> update;
    {
        auto slot = core::app_state(app).pending_update.lock();
        if (slot.poisoned())
            return AppError::invalid(unavailable);
        update = std::move(*slot);
        // A moved-from optional still holds a value; the reset is what empties the slot and keeps
        // a second call from finding an update there.
        slot->reset();
    }
    if (!update)
        return false;
    // The updater is built for its key alone here, and the package is verified once more just
    // before it is written.
    auto const updater = build_updater(config);
    if (!updater || !verify_minisign(updater->key, update->signature, bytes_of(update->package)))
        return AppError::invalid(install_failed);
    auto const target = app.paths().executable_path();
    if (!target)
        return AppError::invalid(install_failed);
    // Comes before the restart or exit, so a failed replacement leaves the program running.
    VENSILOR_TRY(replace_executable(*target, bytes_of(update->package)));
    if (after == AfterInstall::Restart)
        app.process().restart();
    else
        app.process().exit(0);
    return true;
}

void run_update_checks(core::App const& app, network::ServerConfig const& config)
{
    auto& run_time = app.run_time();
    if (run_time.sleep_for(first_check_delay) == platform::Wake::Stopped)
        return;
    while (true) {
        // Read before the check, because check_for_update also returns the version of a package
        // that was already waiting. Without this the same update would be announced after every
        // pause.
        bool const was_ready = ready_update_version(app).has_value();
        // A failure is dropped: the next check comes after the pause all the same.
        auto const found = check_for_update(app, config);
        // Three conditions in turn: the check did not fail, it gave a version, and that update was
        // not ready before.
        if (found && *found && !was_ready)
            core::show_notification(app, "Vensilor " + **found + " is ready",
                                    "It installs the next time you quit or restart Vensilor.");
        // The sleep doubles as the stop signal, so a stop ends the loop here without another
        // check.
        if (run_time.sleep_for(check_pause) == platform::Wake::Stopped)
            return;
    }
}

} // namespace vensilor::updates
