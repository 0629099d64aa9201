#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/manual_clock.hpp"

// The in-memory platform: every facility records what it was asked and answers as the test
// set it up. All of it is safe to call from any thread.
namespace vensilor::testing {

class MemoryWindow final : public platform::Window {
public:
    bool show() override;
    bool unminimize() override;
    bool focus(platform::ActivationToken const& token) override;
    bool hide() override;

    // "show", "unminimize", "focus", "hide" in the order asked.
    std::vector<std::string> calls();
    // The token of each focus asked, in order.
    std::vector<platform::ActivationToken> focus_tokens();
    bool visible();
    bool minimized();
    bool focused();
    void set_minimized(bool minimized);
    // Makes one step ("show", ...) fail from now on; the step changes nothing then.
    void fail(std::string step);

private:
    bool record(std::string const& step);

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_failing;
    std::vector<platform::ActivationToken> m_focus_tokens;
    bool m_visible = true;
    bool m_minimized = false;
    bool m_focused = false;
};

class MemoryWindows final : public platform::Windows {
public:
    MemoryWindows();
    std::shared_ptr<platform::Window> find(std::string_view label) override;

    std::shared_ptr<MemoryWindow> main();
    // The program then has no window "main".
    void remove_main();

private:
    std::mutex m_mutex;
    std::shared_ptr<MemoryWindow> m_main;
};

struct EmittedEvent {
    std::string name;
    std::string payload_json;
    bool operator==(EmittedEvent const&) const = default;
};

class MemoryPageEvents final : public platform::PageEvents {
public:
    bool emit(std::string_view event, std::string_view payload_json) override;

    std::vector<EmittedEvent> events();
    void set_delivering(bool delivering);

private:
    std::mutex m_mutex;
    std::vector<EmittedEvent> m_events;
    bool m_delivering = true;
};

class MemoryNotices final : public platform::Notices {
public:
    bool show(platform::Notice notice, std::function<void(platform::ActivationToken const&)> on_activate) override;

    std::vector<platform::Notice> notices();
    // Activates the notice shown `index`-th, as a click would, with the server's token.
    void activate(std::size_t index, platform::ActivationToken const& token = std::nullopt);
    void set_showing(bool showing);

private:
    std::mutex m_mutex;
    std::vector<std::pair<platform::Notice, std::function<void(platform::ActivationToken const&)>>> m_notices;
    bool m_showing = true;
};

class MemoryOpener final : public platform::Opener {
public:
    bool open_path(std::filesystem::path const& path) override;
    bool open_url(std::string_view url) override;
    // Reports at once, unless reveals are held (`hold_reveals`) until `report_reveals`.
    void reveal(std::filesystem::path const& path, std::function<void(bool shown)> done) override;
    void hold_reveals();
    void report_reveals();

    // "open_path <p>", "open_url <u>", "reveal <p>" in the order asked.
    std::vector<std::string> calls();
    void set_succeeding(bool succeeding);

private:
    bool record(std::string call);

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_succeeding = true;
    bool m_holding = false;
    std::vector<std::pair<std::function<void(bool)>, bool>> m_held;
};

class MemoryDialogs final : public platform::FileDialogs {
public:
    std::optional<std::vector<platform::PickedEntry>> pick_files(platform::PickFilesRequest const& request) override;
    std::optional<std::vector<platform::PickedEntry>>
    pick_folder(std::optional<std::filesystem::path> const& start_folder) override;

    // The answers of the next dialogs, in order; a dialog without an answer is cancelled.
    void answer_files(std::optional<std::vector<platform::PickedEntry>> answer);
    void answer_folder(std::optional<std::vector<platform::PickedEntry>> answer);
    void answer_folder(std::filesystem::path const& picked);

    // While held, a files dialog stays open, as one the user has not closed yet; its request is
    // recorded when it opens.
    void hold_file_dialogs();
    void release_file_dialogs();
    // Whether `count` files dialogs have opened so far, within the limit.
    bool wait_for_file_dialogs(std::size_t count, std::chrono::milliseconds limit);

    std::vector<platform::PickFilesRequest> file_requests();
    std::vector<std::optional<std::filesystem::path>> folder_requests();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding_files = false;
    std::deque<std::optional<std::vector<platform::PickedEntry>>> m_file_answers;
    std::deque<std::optional<std::vector<platform::PickedEntry>>> m_folder_answers;
    std::vector<platform::PickFilesRequest> m_file_requests;
    std::vector<std::optional<std::filesystem::path>> m_folder_requests;
};

class MemoryStartAtLogin final : public platform::StartAtLogin {
public:
    bool enable() override;
    bool disable() override;
    bool is_enabled() override;

    std::vector<std::string> calls();
    void set_succeeding(bool succeeding);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    bool m_enabled = false;
    bool m_succeeding = true;
};

class MemoryPaths final : public platform::Paths {
public:
    std::optional<std::filesystem::path> local_data_dir() override;
    std::optional<std::filesystem::path> documents_dir() override;
    std::optional<std::filesystem::path> executable_path() override;

    void set_local_data_dir(std::optional<std::filesystem::path> path);
    void set_documents_dir(std::optional<std::filesystem::path> path);
    void set_executable_path(std::optional<std::filesystem::path> path);

private:
    std::mutex m_mutex;
    std::optional<std::filesystem::path> m_data;
    std::optional<std::filesystem::path> m_documents;
    std::optional<std::filesystem::path> m_executable{"/opt/vensilor/vensilor"};
};

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    platform::SecretRead read(std::string_view service, std::string_view account) override;
    platform::CredentialOutcome write(std::string_view service, std::string_view account,
                                      std::string_view secret) override;
    platform::CredentialOutcome remove(std::string_view service, std::string_view account) override;

    // The secret stored under service and account, if any.
    std::optional<std::string> secret(std::string_view service, std::string_view account);
    // Every later call answers Unavailable (a locked or absent store), or works again.
    void set_available(bool available);
    // Operations ("read", "write", "remove") that answer Failed from now on.
    void fail(std::string operation);

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
    std::vector<std::string> m_failing;
    bool m_available = true;
};

class MemoryProcess final : public platform::Process {
public:
    void exit(int code) override;
    void restart() override;

    std::vector<int> exits();
    int restarts();

private:
    std::mutex m_mutex;
    std::vector<int> m_exits;
    int m_restarts = 0;
};

class MemoryTray final : public platform::Tray {
public:
    bool show(platform::TrayIcon icon) override;

    // The icon as the program built it; none before.
    std::optional<platform::TrayIcon> icon();
    // Chooses the menu entry, as a click on it would, with the tray host's token.
    void select(std::string const& entry_id, platform::ActivationToken const& token = std::nullopt);
    void set_succeeding(bool succeeding);

private:
    std::mutex m_mutex;
    std::optional<platform::TrayIcon> m_icon;
    bool m_succeeding = true;
};

// One of each, shared with the application handle the test builds from `platform()`.
struct MemoryPlatform {
    std::shared_ptr<MemoryWindows> windows = std::make_shared<MemoryWindows>();
    std::shared_ptr<MemoryPageEvents> page_events = std::make_shared<MemoryPageEvents>();
    std::shared_ptr<MemoryNotices> notices = std::make_shared<MemoryNotices>();
    std::shared_ptr<MemoryOpener> opener = std::make_shared<MemoryOpener>();
    std::shared_ptr<MemoryDialogs> dialogs = std::make_shared<MemoryDialogs>();
    std::shared_ptr<MemoryStartAtLogin> start_at_login = std::make_shared<MemoryStartAtLogin>();
    std::shared_ptr<MemoryPaths> paths = std::make_shared<MemoryPaths>();
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<MemoryProcess> process = std::make_shared<MemoryProcess>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<MemoryTray> tray = std::make_shared<MemoryTray>();

    platform::Platform platform() const;
};

} // namespace vensilor::testing
