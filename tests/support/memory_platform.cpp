/*
 * Implements the platform's facilities on plain members, so that a test can script answers and
 * inspect what the program asked. Calls from the program go through the overridden methods, which
 * log the request, consult switches such as m_succeeding or m_failing, and change the state on
 * success. The test's setters and getters work on the same members, and getters hand out copies.
 * Each object has its own mutex, which is released before a stored callback runs, so a callback
 * may call back into the same object.
 */
#include "support/memory_platform.hpp"

#include <algorithm>

namespace vensilor::testing {

namespace {
bool listed(std::vector<std::string> const& list, std::string const& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}
} // namespace

// The caller must already hold m_mutex, since this does not lock. A step that is set to fail is
// still logged, so calls() shows attempts and not just successes.
bool MemoryWindow::record(std::string const& step)
{
    m_calls.push_back(step);
    return !listed(m_failing, step);
}

bool MemoryWindow::show()
{
    std::lock_guard lock(m_mutex);
    if (!record("show"))
        return false;
    m_visible = true;
    return true;
}

bool MemoryWindow::unminimize()
{
    std::lock_guard lock(m_mutex);
    if (!record("unminimize"))
        return false;
    m_minimized = false;
    return true;
}

bool MemoryWindow::focus(platform::ActivationToken const& token)
{
    std::lock_guard lock(m_mutex);
    // Kept before the outcome is known, so the tokens stay in step with the "focus" entries of
    // calls(), failed ones included.
    m_focus_tokens.push_back(token);
    if (!record("focus"))
        return false;
    m_focused = true;
    return true;
}

bool MemoryWindow::hide()
{
    std::lock_guard lock(m_mutex);
    if (!record("hide"))
        return false;
    // A hidden window cannot keep the focus, so both flags drop together; the minimized flag is
    // left as it was.
    m_visible = false;
    m_focused = false;
    return true;
}

std::vector<std::string> MemoryWindow::calls()
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<platform::ActivationToken> MemoryWindow::focus_tokens()
{
    std::lock_guard lock(m_mutex);
    return m_focus_tokens;
}

bool MemoryWindow::visible()
{
    std::lock_guard lock(m_mutex);
    return m_visible;
}

bool MemoryWindow::minimized()
{
    std::lock_guard lock(m_mutex);
    return m_minimized;
}

bool MemoryWindow::focused()
{
    std::lock_guard lock(m_mutex);
    return m_focused;
}

void MemoryWindow::set_minimized(bool minimized)
{
    std::lock_guard lock(m_mutex);
    m_minimized = minimized;
}

void MemoryWindow::fail(std::string step)
{
    std::lock_guard lock(m_mutex);
    // Steps are compared by exact text, and there is no way to take one back. Naming a step twice
    // changes nothing further.
    m_failing.push_back(std::move(step));
}

MemoryWindows::MemoryWindows()
    : m_main(std::make_shared<MemoryWindow>())
{
}

std::shared_ptr<platform::Window> MemoryWindows::find(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    // The shared pointer keeps the window alive for a caller that found it before remove_main;
    // later lookups get null.
    if (label == "main")
        return m_main;
    return nullptr;
}

std::shared_ptr<MemoryWindow> MemoryWindows::main()
{
    std::lock_guard lock(m_mutex);
    return m_main;
}

void MemoryWindows::remove_main()
{
    std::lock_guard lock(m_mutex);
    m_main.reset();
}

bool MemoryPageEvents::emit(std::string_view event, std::string_view payload_json)
{
    std::lock_guard lock(m_mutex);
    // An undelivered event leaves no trace in events(), unlike a failed window step, which is
    // logged.
    if (!m_delivering)
        return false;
    m_events.push_back({std::string(event), std::string(payload_json)});
    return true;
}

std::vector<EmittedEvent> MemoryPageEvents::events()
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void MemoryPageEvents::set_delivering(bool delivering)
{
    std::lock_guard lock(m_mutex);
    m_delivering = delivering;
}

bool MemoryNotices::show(platform::Notice notice, std::function<void(platform::ActivationToken const&)> on_activate)
{
    std::lock_guard lock(m_mutex);
    // A refused notice is not stored and its callback is dropped, so the indexes used by activate
    // count accepted notices alone.
    if (!m_showing)
        return false;
    m_notices.emplace_back(std::move(notice), std::move(on_activate));
    return true;
}

std::vector<platform::Notice> MemoryNotices::notices()
{
    std::lock_guard lock(m_mutex);
    std::vector<platform::Notice> out;
    for (auto const& [notice, activate] : m_notices)
        out.push_back(notice);
    return out;
}

void MemoryNotices::activate(std::size_t index, platform::ActivationToken const& token)
{
    // Copied out under the lock and called after it. The mutex is not recursive, so a callback
    // that shows another notice would otherwise deadlock, and that show could also move the stored
    // function while it runs.
    std::function<void(platform::ActivationToken const&)> activation;
    {
        std::lock_guard lock(m_mutex);
        // An index past the end is ignored, so activating a notice that was never shown does
        // nothing. The notice stays stored and can be activated again.
        if (index >= m_notices.size())
            return;
        activation = m_notices[index].second;
    }
    if (activation)
        activation(token);
}

void MemoryNotices::set_showing(bool showing)
{
    std::lock_guard lock(m_mutex);
    m_showing = showing;
}

// Takes the lock itself, unlike the window's method of the same name, so callers must not hold it.
// The answer is the value of m_succeeding at the moment of the call.
bool MemoryOpener::record(std::string call)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    return m_succeeding;
}

bool MemoryOpener::open_path(std::filesystem::path const& path) { return record("open_path " + path.string()); }
bool MemoryOpener::open_url(std::string_view url) { return record("open_url " + std::string(url)); }
void MemoryOpener::reveal(std::filesystem::path const& path, std::function<void(bool shown)> done)
{
    // The outcome is fixed here, when the reveal is asked. A later set_succeeding does not alter
    // what a held reveal reports.
    bool const shown = record("reveal " + path.string());
    std::unique_lock lock(m_mutex);
    if (m_holding) {
        m_held.emplace_back(std::move(done), shown);
        return;
    }
    // The callback runs on the calling thread without the lock, so it may use this opener again.
    lock.unlock();
    done(shown);
}

void MemoryOpener::hold_reveals()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void MemoryOpener::report_reveals()
{
    std::unique_lock lock(m_mutex);
    m_holding = false;
    // Takes the whole batch while locked and leaves the member empty, so no reveal is reported
    // twice. Holding is already off, so a reveal asked from one of these callbacks reports at once
    // instead of joining the batch.
    auto held = std::move(m_held);
    lock.unlock();
    for (auto& [done, shown] : held)
        done(shown);
}

std::vector<std::string> MemoryOpener::calls()
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void MemoryOpener::set_succeeding(bool succeeding)
{
    std::lock_guard lock(m_mutex);
    m_succeeding = succeeding;
}

std::optional<std::vector<platform::PickedEntry>> MemoryDialogs::pick_files(platform::PickFilesRequest const& request)
{
    std::unique_lock lock(m_mutex);
    m_file_requests.push_back(request);
    // The request is logged and announced before the wait below; otherwise wait_for_file_dialogs
    // could not see a dialog that is being held open.
    m_changed.notify_all();
    // Waiting releases the mutex, so a test can still queue an answer while the dialog is held.
    // The queue is read after the wait, so that answer counts for this dialog.
    m_changed.wait(lock, [this] { return !m_holding_files; });
    // Starts as an engaged optional with an empty list, which is how a cancelled dialog answers. A
    // queued nullopt stays distinct from it: the swap puts nullopt in its place.
    std::optional<std::vector<platform::PickedEntry>> answer(std::in_place);
    if (!m_file_answers.empty()) {
        answer.swap(m_file_answers.front());
        m_file_answers.pop_front();
    }
    return answer;
}

std::optional<std::vector<platform::PickedEntry>>
MemoryDialogs::pick_folder(std::optional<std::filesystem::path> const& start_folder)
{
    std::lock_guard lock(m_mutex);
    m_folder_requests.push_back(start_folder);
    // Same answer rules as for files, with a separate queue. Folder dialogs are not affected by
    // hold_file_dialogs and return at once.
    std::optional<std::vector<platform::PickedEntry>> answer(std::in_place);
    if (!m_folder_answers.empty()) {
        answer.swap(m_folder_answers.front());
        m_folder_answers.pop_front();
    }
    return answer;
}

void MemoryDialogs::answer_files(std::optional<std::vector<platform::PickedEntry>> answer)
{
    std::lock_guard lock(m_mutex);
    m_file_answers.push_back(std::move(answer));
}

void MemoryDialogs::answer_folder(std::optional<std::vector<platform::PickedEntry>> answer)
{
    std::lock_guard lock(m_mutex);
    m_folder_answers.push_back(std::move(answer));
}

void MemoryDialogs::answer_folder(std::filesystem::path const& picked)
{
    // Wraps the path as a list with one entry of kind Path, in the platform's native string form,
    // and queues it through the other overload. That one takes the lock, so none is taken here.
    answer_folder(std::vector<platform::PickedEntry>{{platform::PickedKind::Path, picked.native()}});
}

void MemoryDialogs::hold_file_dialogs()
{
    std::lock_guard lock(m_mutex);
    m_holding_files = true;
}

void MemoryDialogs::release_file_dialogs()
{
    std::lock_guard lock(m_mutex);
    m_holding_files = false;
    // Several threads may have a dialog open, and this lets all of them go on.
    m_changed.notify_all();
}

bool MemoryDialogs::wait_for_file_dialogs(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Counts requests since construction, including dialogs already closed, so a test waiting for
    // a second dialog passes 2. Returns at once when the count is already reached, and false when
    // the limit runs out first.
    return m_changed.wait_for(lock, limit, [&] { return m_file_requests.size() >= count; });
}

std::vector<platform::PickFilesRequest> MemoryDialogs::file_requests()
{
    std::lock_guard lock(m_mutex);
    return m_file_requests;
}

std::vector<std::optional<std::filesystem::path>> MemoryDialogs::folder_requests()
{
    std::lock_guard lock(m_mutex);
    return m_folder_requests;
}

bool MemoryStartAtLogin::enable()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back("enable");
    // A failed enable is logged but leaves the previous state, so an entry that was already
    // enabled stays so.
    if (m_succeeding)
        m_enabled = true;
    return m_succeeding;
}

bool MemoryStartAtLogin::disable()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back("disable");
    // Like the real entry, one that is not there cannot be removed.
    bool const removed = m_succeeding && m_enabled;
    // False therefore has two causes: the facility is set to fail, or nothing was enabled. In both
    // cases m_enabled keeps its value.
    if (removed)
        m_enabled = false;
    return removed;
}

bool MemoryStartAtLogin::is_enabled()
{
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

std::vector<std::string> MemoryStartAtLogin::calls()
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void MemoryStartAtLogin::set_succeeding(bool succeeding)
{
    std::lock_guard lock(m_mutex);
    m_succeeding = succeeding;
}

std::optional<std::filesystem::path> MemoryPaths::local_data_dir()
{
    std::lock_guard lock(m_mutex);
    // Empty until a test sets it, as is the documents folder; the executable path has a default.
    // Setting nullopt makes the program see a path that cannot be found.
    return m_data;
}

std::optional<std::filesystem::path> MemoryPaths::documents_dir()
{
    std::lock_guard lock(m_mutex);
    return m_documents;
}

std::optional<std::filesystem::path> MemoryPaths::executable_path()
{
    std::lock_guard lock(m_mutex);
    return m_executable;
}

void MemoryPaths::set_local_data_dir(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(m_mutex);
    m_data = std::move(path);
}

void MemoryPaths::set_documents_dir(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(m_mutex);
    m_documents = std::move(path);
}

void MemoryPaths::set_executable_path(std::optional<std::filesystem::path> path)
{
    std::lock_guard lock(m_mutex);
    m_executable = std::move(path);
}

platform::SecretRead MemoryCredentialStore::read(std::string_view service, std::string_view account)
{
    std::lock_guard lock(m_mutex);
    platform::SecretRead result;
    // The order decides which answer wins: an unavailable store hides a scripted failure, and a
    // scripted failure hides whether the entry exists. The secret is filled in for Ok alone.
    if (!m_available) {
        result.status = platform::CredentialStatus::Unavailable;
        result.detail = "the secret service is not running";
    } else if (listed(m_failing, "read")) {
        result.status = platform::CredentialStatus::Failed;
        result.detail = "the read was refused";
    } else if (auto found = m_secrets.find({std::string(service), std::string(account)}); found != m_secrets.end()) {
        result.status = platform::CredentialStatus::Ok;
        result.secret = found->second;
    } else {
        result.status = platform::CredentialStatus::NoEntry;
    }
    return result;
}

platform::CredentialOutcome MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                                         std::string_view secret)
{
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return {platform::CredentialStatus::Unavailable, "the secret service is not running"};
    if (listed(m_failing, "write"))
        return {platform::CredentialStatus::Failed, "the write was refused"};
    // Creates the entry or replaces its secret. The checks above return first, so a refused write
    // leaves the old secret in place.
    m_secrets[{std::string(service), std::string(account)}] = std::string(secret);
    return {platform::CredentialStatus::Ok, {}};
}

platform::CredentialOutcome MemoryCredentialStore::remove(std::string_view service, std::string_view account)
{
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return {platform::CredentialStatus::Unavailable, "the secret service is not running"};
    if (listed(m_failing, "remove"))
        return {platform::CredentialStatus::Failed, "the removal was refused"};
    // The key is unique, so erase gives 1 or 0. Removing the same entry twice answers Ok and then
    // NoEntry.
    if (m_secrets.erase({std::string(service), std::string(account)}) == 0)
        return {platform::CredentialStatus::NoEntry, {}};
    return {platform::CredentialStatus::Ok, {}};
}

std::optional<std::string> MemoryCredentialStore::secret(std::string_view service, std::string_view account)
{
    std::lock_guard lock(m_mutex);
    // Skips the availability and failure switches, so a test can check what is stored even while
    // the program's own reads are refused.
    if (auto found = m_secrets.find({std::string(service), std::string(account)}); found != m_secrets.end())
        return found->second;
    return std::nullopt;
}

void MemoryCredentialStore::set_available(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

void MemoryCredentialStore::fail(std::string operation)
{
    std::lock_guard lock(m_mutex);
    m_failing.push_back(std::move(operation));
}

void MemoryProcess::exit(int code)
{
    std::lock_guard lock(m_mutex);
    // Unlike a real exit, this returns to the caller, so code after the call keeps running.
    // Repeated exits are all kept, in order.
    m_exits.push_back(code);
}

void MemoryProcess::restart()
{
    std::lock_guard lock(m_mutex);
    // Just counted; the process goes on and nothing is reset.
    ++m_restarts;
}

std::vector<int> MemoryProcess::exits()
{
    std::lock_guard lock(m_mutex);
    return m_exits;
}

int MemoryProcess::restarts()
{
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

bool MemoryTray::show(platform::TrayIcon icon)
{
    std::lock_guard lock(m_mutex);
    // A refused icon is discarded and the one shown earlier, if any, stays in place. A successful
    // call replaces the earlier icon together with its callback.
    if (!m_succeeding)
        return false;
    m_icon = std::move(icon);
    return true;
}

std::optional<platform::TrayIcon> MemoryTray::icon()
{
    std::lock_guard lock(m_mutex);
    return m_icon;
}

void MemoryTray::select(std::string const& entry_id, platform::ActivationToken const& token)
{
    std::function<void(std::string const&, platform::ActivationToken const&)> on_select;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the handler runs unlocked and may show a new icon, which replaces the
        // stored handler. Without an icon or a handler, select does nothing. The id is passed on
        // without a check that the menu has such an entry.
        if (m_icon)
            on_select = m_icon->on_select;
    }
    if (on_select)
        on_select(entry_id, token);
}

void MemoryTray::set_succeeding(bool succeeding)
{
    std::lock_guard lock(m_mutex);
    m_succeeding = succeeding;
}

platform::Platform MemoryPlatform::platform() const
{
    // Hands over the facilities held by this struct, so what a test sets on them later reaches the
    // program. Pointing a member at another object afterwards does not change a Platform built
    // before.
    return platform::Platform{
        .windows = windows,
        .page_events = page_events,
        .notices = notices,
        .opener = opener,
        .dialogs = dialogs,
        .start_at_login = start_at_login,
        .paths = paths,
        .credentials = credentials,
        .process = process,
        .clock = clock,
        .tray = tray,
    };
}

} // namespace vensilor::testing
