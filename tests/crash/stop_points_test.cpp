// The real program stopped with SIGKILL at its first durable step, then its second, and so on,
// through each scenario, until a run finishes without reaching the step; after each stop it is
// started again, left to finish, and what is left is checked on the service, in the store and on
// disk. Each scenario runs on an X display, a session bus and a keyring of its own, so scenarios run
// side by side and show no window where the desktop tests look for theirs.
// CI stops at every fifth step; VENSILOR_CRASH_EVERY_STEP=1 stops at every step.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/credentials/account_key.hpp"
#include "app/editing/edit_sessions.hpp"
#include "app/editing/removing_folder.hpp"
#include "app/watch/file_facts.hpp"
#include "app/watch/filed_move.hpp"
#include "devservice/service.hpp"
#include "faults/faults_fixture.hpp"
#include "records/json_writer.hpp"
#include "spool/checksum.hpp"
#include "spool/spool.hpp"
#include "store/edits_table.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "store/watched_table.hpp"
#include "support/own_display.hpp"
#include "support/own_secret_service.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"

namespace vensilor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::EditSessionState;
using records::QueueItemState;
using records::WatchedFileState;

// The file the edit scenarios open. It is shared by all their stop points, so its version grows
// from point to point and is read afresh in prepare_edit.
constexpr char contact_sheet[] = "9823beb1-e6ba-4ad7-8de4-5321ad915a36";
// 128 + 9 = 137, the shell's way to report a process ended by SIGKILL. stopped_run fails on
// another status, since the program then ended for a reason of its own.
constexpr int killed = 128 + SIGKILL;
// A run has finished when the scenario has reached its end and the program took no step for this
// long: more than a worker cycle and its pause.
constexpr auto quiet_time = 3s;

// A new value needs its case in name_of, prepare, finished and check_what_is_left, and a place in
// the list of values at the end. Without a case in finished its runs would go on until their time
// limit.
enum class Scenario : std::uint8_t {
    UploadWhole,
    UploadInParts,
    CancelWhileUploading,
    WatchedPdfFiled,
    EditSave,
    EditFinish,
    EditDiscard,
    SignOutWhileUploading,
};

// The name goes into the uploaded file's name and the test's own name, and GoogleTest takes only
// letters, digits and underscores there.
char const* name_of(Scenario scenario)
{
    switch (scenario) {
    case Scenario::UploadWhole:
        return "UploadWhole";
    case Scenario::UploadInParts:
        return "UploadInParts";
    case Scenario::CancelWhileUploading:
        return "CancelWhileUploading";
    case Scenario::WatchedPdfFiled:
        return "WatchedPdfFiled";
    case Scenario::EditSave:
        return "EditSave";
    case Scenario::EditFinish:
        return "EditFinish";
    case Scenario::EditDiscard:
        return "EditDiscard";
    case Scenario::SignOutWhileUploading:
        return "SignOutWhileUploading";
    }
    return "";
}

// GoogleTest finds this by argument lookup and prints the name where it would otherwise show the
// value.
void PrintTo(Scenario scenario, std::ostream* out) { *out << name_of(scenario); }

// A file that cannot be opened reads as empty text, so the step log may be asked for before the
// program has created it.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts line ends, so a step whose line is still being written is not counted yet.
std::size_t lines_in(fs::path const& path)
{
    auto const text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Takes one scenario through one stop point at a time. prepare builds a fresh home with the
// scenario's starting state, stopped_run starts the program with a step to stop at,
// run_again_to_the_end starts it once more without one, and check_what_is_left compares the store,
// the disk and the service. The members from m_name on belong to the current point and are filled
// by prepare.
class StopPointsTest : public FaultsTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override
    {
        FaultsTest::SetUp();
        // An ASSERT in the base's SetUp leaves only that function, so its outcome is asked for
        // here before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        // prepare points m_home at a folder for each stop point; the original is kept here for
        // TearDown.
        m_root = m_home;
        m_display.emplace();
        ASSERT_TRUE(m_display->started()) << "no X display of the test's own";
        // The process id keeps test processes that run side by side out of each other's folder.
        m_bus_folder = fs::temp_directory_path() / ("vensilor-crash-bus-" + std::to_string(::getpid()));
        m_secrets.emplace(m_bus_folder);
        ASSERT_TRUE(m_secrets->bus_started()) << "no session bus of the test's own";
        ASSERT_TRUE(m_secrets->start()) << "no keyring of the test's own";
    }
    void TearDown() override
    {
        // The bus must end before its folder is removed. This also runs after a SetUp that
        // returned early, when the optionals and the folder's path may still be empty.
        m_secrets.reset();
        // The bus removes its socket as it ends, maybe while the folder is being removed.
        if (!m_bus_folder.empty())
            (void)eventually([&] {
                std::error_code ignored;
                fs::remove_all(m_bus_folder, ignored);
                return !fs::exists(m_bus_folder, ignored);
            });
        // The base gets back the home it set up, not the folder of the last stop point.
        m_home = m_root;
        m_display.reset();
        FaultsTest::TearDown();
    }

    static records::Destination bakery_root()
    {
        records::Destination destination;
        destination.client_uuid = demo_client;
        destination.client_name = "Harbour Street Bakery Ltd";
        destination.destination = "root";
        return destination;
    }
    fs::path inbox() const { return m_home / "Inbox"; }

    // A lookup that fails reads as no session, just as a missing one does.
    std::optional<records::EditSession> session() const
    {
        auto found = store::get_edit(program_store(), key(), m_session_id);
        return found ? std::optional(*found) : std::nullopt;
    }
    std::vector<records::WatchedFile> rows() const
    {
        auto found = store::list_watched_files(program_store(), key());
        return found ? *found : std::vector<records::WatchedFile>{};
    }
    std::vector<fs::path> spool_files() const
    {
        std::vector<fs::path> found;
        // The program may be adding and removing files during this walk, so the iterator reports
        // through the error code instead of throwing. A spool folder that does not exist gives an
        // empty list.
        std::error_code error;
        for (fs::recursive_directory_iterator it(data_dir() / "spool", error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file())
                found.push_back(it->path());
        return found;
    }
    std::vector<fs::path> editing_folders() const
    {
        std::vector<fs::path> found;
        std::error_code error;
        // The folders of one account lie under the first 12 characters of its key. Those being
        // removed are listed too, told apart by their suffix.
        for (fs::directory_iterator it(data_dir() / editing::editing_folder_name / key().substr(0, 12), error), end;
             !error && it != end; it.increment(error))
            found.push_back(it->path());
        return found;
    }
    bool cancel_requested() const
    {
        // Two questions in one: whether the store could answer, and what it answered. A failed
        // read counts as not requested.
        auto const flag = store::is_cancel_requested(program_store(), key(), m_item_id);
        return flag && *flag;
    }

    // --- the scenarios ---------------------------------------------------------------------

    void prepare(Scenario scenario, std::size_t point)
    {
        // A home for each point keeps what one stopped run left behind out of the next one.
        m_home = m_root / ("point-" + std::to_string(point));
        fs::create_directories(m_home / "sources");
        // The service is not renewed between points, so the point's number in the name lets
        // files_named count the uploads of this point alone: point 6 of the first scenario looks
        // for UploadWhole-6.pdf.
        m_name = std::string(name_of(scenario)) + "-" + std::to_string(point) + ".pdf";
        m_first_arguments = {"--background", "--automation"};
        m_item_id.clear();
        m_session_id.clear();
        sign_in();
        // Goes before hold_second_part: a fault left over from an earlier point would act on this
        // one and keep hold_taken from turning true.
        m_service->clear_faults();
        switch (scenario) {
        case Scenario::UploadWhole:
            m_bytes = random_bytes(3000 + point, static_cast<std::uint32_t>(point));
            m_item_id = queue(m_name, m_bytes).id;
            break;
        case Scenario::UploadInParts:
        case Scenario::CancelWhileUploading:
        case Scenario::SignOutWhileUploading:
            // Two whole parts and a short third one, 106 bytes at point 6. The held second part
            // thus falls in the middle, with one part sent and one still to come.
            m_bytes = random_bytes(2 * devservice::part_size + 100 + point, static_cast<std::uint32_t>(point));
            m_item_id = queue(m_name, m_bytes).id;
            if (scenario != Scenario::UploadInParts)
                hold_second_part();
            break;
        case Scenario::WatchedPdfFiled:
            prepare_watched_pdf(point);
            break;
        case Scenario::EditSave:
        case Scenario::EditFinish:
        case Scenario::EditDiscard:
            prepare_edit(scenario, point);
            break;
        }
    }

    // The second part waits a moment at the service: the user acts while the upload runs.
    void hold_second_part()
    {
        devservice::FaultScript hold;
        hold.method = "PUT";
        hold.host = devservice::HostKind::storage;
        hold.path = "/uploads/*/parts/2";
        hold.action = devservice::FaultAction::delay;
        hold.delay = 1500ms;
        m_service->add_fault(hold);
    }
    // A fault leaves the service's list once a request has met it, so an empty list means that the
    // second part has arrived. Scenarios without a hold see true from the start, which is harmless
    // because act_during does nothing for them.
    bool hold_taken() const { return m_service->faults().empty(); }

    void prepare_watched_pdf(std::size_t point)
    {
        fs::create_directories(inbox());
        m_bytes = "%PDF-1.7\n" + random_bytes(4000 + point, static_cast<std::uint32_t>(point));
        auto const path = inbox() / m_name;
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before its size and time are read below.
        std::ofstream(path, std::ios::binary) << m_bytes;
        records::Settings settings;
        settings.watched_folders.push_back({.path = inbox(), .since = 0, .existing = std::set<std::string>{}});
        ASSERT_TRUE(store::save_settings(program_store(), store::settings_key(key()), settings));
        // As an earlier run listed it.
        auto const facts = watch::file_facts(path);
        ASSERT_TRUE(facts);
        records::WatchedFile row;
        // Pads the point to the 12 digits of a UUID's last group: point 6 gives eleven zeros and a
        // 6, point 26 ten zeros and 26.
        row.id
            = "0f4f0a52-6f4e-4b43-9d83-" + std::string(12 - std::to_string(point).size(), '0') + std::to_string(point);
        row.account = key();
        row.path = path;
        row.file_name = m_name;
        // Size and time come from the file itself, so the row describes exactly the file that lies
        // in the inbox.
        row.file_size = facts->size;
        row.modified = facts->modified;
        row.detected_at = 1'760'000'000;
        ASSERT_TRUE(store::save_watched_file(program_store(), key(), row.id, row.path, row));
        m_row_id = row.id;
        // The first run files the document through an automation call. The pieces join into one
        // JSON object with the row's id and the destination.
        m_first_arguments = {"--background", "--automation", "--automation-call", "file_watched",
                             R"({"id":")" + row.id + R"(","destination":)" + *records::to_json(bakery_root()) + "}"};
    }

    // Builds the state of a file opened for editing in the order the program needs: the session,
    // the local copy with the served bytes, the activation, and only then the user's change.
    // Written before the activation, the change could pass for the content that was opened.
    void prepare_edit(Scenario scenario, std::size_t point)
    {
        auto const served = m_service->file(contact_sheet);
        ASSERT_TRUE(served);
        // The checks count from here: a save that went up once makes the version this plus one.
        m_version_before = served->version;
        auto created = editing::create_edit_session(program_store(), key(), contact_sheet, served->name,
                                                    served->version, bakery_root());
        ASSERT_TRUE(created) << created.error().debug_text();
        fs::create_directories(created->local_path.parent_path());
        std::ofstream(created->local_path, std::ios::binary) << served->bytes;
        auto activated = editing::activate_edit_session(program_store(), key(), created->id);
        ASSERT_TRUE(activated) << activated.error().debug_text();
        m_session_id = created->id;
        m_copy = created->local_path;
        // The user's change, saved by their application.
        m_bytes = served->bytes + random_bytes(200 + point, static_cast<std::uint32_t>(point));
        std::ofstream(m_copy, std::ios::binary | std::ios::trunc) << m_bytes;
        std::string const id_argument = R"({"id":")" + m_session_id + R"("})";
        // EditSave keeps the plain arguments: no call tells the program about the change, so it
        // has to notice the differing copy by itself.
        if (scenario == Scenario::EditFinish)
            m_first_arguments = {"--background", "--automation", "--automation-call", "finish_editing", id_argument};
        if (scenario == Scenario::EditDiscard) {
            // Its save is queued already; the user discards it while it goes up.
            auto saved = editing::save_edit_change(program_store(), key(), *activated);
            // The call can fail, and it can succeed without queueing anything; the scenario needs
            // a queued save, so both are ruled out.
            ASSERT_TRUE(saved && *saved);
            m_item_id = (*saved)->id;
            m_first_arguments = {"--background", "--automation", "--automation-call", "discard_edit", id_argument};
        }
    }

    // What the user does while the stopped run goes on, at its moment.
    void act_during(Scenario scenario)
    {
        // stopped_run calls this on each turn of its loop, about every 20 ms. m_acted makes the
        // action happen once in a run, and the hold places it while the second part is on its way.
        if (m_acted || !hold_taken())
            return;
        if (scenario == Scenario::CancelWhileUploading) {
            // The request goes straight into the store, where the running program has to find it.
            ASSERT_TRUE(store::request_cancel(program_store(), key(), m_item_id));
            m_acted = true;
        } else if (scenario == Scenario::SignOutWhileUploading && instance_running()) {
            // A second launch hands its call to the program already running. Without a running one
            // it would become the program itself, with neither the stop step nor the log, hence
            // the check for an instance above.
            ProgramProcess hand_over(m_home, {"--automation", "--automation-call", "sign_out", "{}"});
            m_acted = true;
            // A program that stops while it signs out leaves the launch waiting for its answer
            // until the bus gives up.
            (void)eventually([&] { return hand_over.status().has_value(); }, 60s);
        }
    }

    // The run after a stop starts as the program starts for the tray; a cancel or sign-out the
    // stop kept from happening happens with it.
    std::vector<std::string> again_arguments(Scenario scenario)
    {
        // The request is kept in the store, so it can be made before the program starts. One that
        // survived the stop is not made twice.
        if (scenario == Scenario::CancelWhileUploading && !cancel_requested()) {
            EXPECT_TRUE(store::request_cancel(program_store(), key(), m_item_id));
        }
        // value_or turns a failed read into no account, so the sign-out is repeated only while an
        // account is known to be active. If the stop came after the account was gone, a plain
        // start has to do the rest.
        if (scenario == Scenario::SignOutWhileUploading
            && store::load_active_account(program_store()).value_or(std::nullopt)) {
            return {"--background", "--automation", "--automation-call", "sign_out", "{}"};
        }
        return {"--background", "--automation"};
    }

    bool any_removing_folder() const
    {
        auto const folders = editing_folders();
        // The suffix marks a folder whose removal has begun. While one exists the program is still
        // clearing up, and action_still_applies holds the user's action back.
        return std::any_of(folders.begin(), folders.end(),
                           [](fs::path const& folder) { return folder.string().ends_with(editing::removing_suffix); });
    }

    // After the start has finished what the stop interrupted, the user's action that the stop cut
    // short, when it still applies: the row back on the list is filed again, the session still
    // there is finished or discarded again.
    bool action_still_applies(Scenario scenario) const
    {
        auto const all = items();
        // An item in one of these states is still being worked on. Filing or finishing again
        // beside it could send the same content twice, which the checks count as a failure.
        bool const none_live = std::none_of(all.begin(), all.end(), [](records::QueueItem const& item) {
            return item.state == QueueItemState::Queued || item.state == QueueItemState::Uploading
                || item.state == QueueItemState::Cancelling;
        });
        switch (scenario) {
        case Scenario::WatchedPdfFiled: {
            auto const now = rows();
            // all_of is true for an empty list, so the row must be shown to exist first. No row
            // means the filing went through.
            return none_live && !now.empty() && std::all_of(now.begin(), now.end(), [](auto const& row) {
                       return row.state == WatchedFileState::ToFile;
                   });
        }
        case Scenario::EditFinish: {
            auto const now = session();
            // A session already closing finishes without the user. Otherwise finishing again makes
            // sense when the session knows its pending save or when no item is live; a live item
            // the session does not name has to end first.
            return now && !now->closing && !any_removing_folder() && (now->pending_item || none_live);
        }
        case Scenario::EditDiscard:
            return session() && !any_removing_folder();
        // The other scenarios repeat nothing here: uploads resume from the queue, and
        // again_arguments already sees to the cancel and the sign-out.
        default:
            return false;
        }
    }

    // The scenario's end, as far as the store and disk show it.
    bool finished(Scenario scenario) const
    {
        auto const all = items();
        // A failed item counts as ended too, so that the wait stops and check_what_is_left can
        // report it. With no items this is true, which is why scenarios that must have one also
        // ask for a list that is not empty.
        bool const items_ended = std::all_of(all.begin(), all.end(), [](records::QueueItem const& item) {
            return item.state == QueueItemState::Completed || item.state == QueueItemState::Cancelled
                || item.state == QueueItemState::Failed;
        });
        switch (scenario) {
        case Scenario::UploadWhole:
        case Scenario::UploadInParts:
        case Scenario::CancelWhileUploading:
            return !all.empty() && items_ended && spool_files().empty();
        case Scenario::SignOutWhileUploading:
            // Only the account has to be gone; the upload may have ended in whatever state the
            // sign-out met it.
            return !store::load_active_account(program_store()).value_or(std::nullopt).has_value();
        case Scenario::WatchedPdfFiled:
            return !all.empty() && items_ended && rows().empty() && spool_files().empty();
        case Scenario::EditSave: {
            auto const now = session();
            // The session must be back in Editing with no pending item: a completed upload alone
            // does not show that the session has taken note of it.
            return !all.empty() && items_ended && now && now->state == EditSessionState::Editing && !now->pending_item
                && spool_files().empty();
        }
        case Scenario::EditFinish:
        case Scenario::EditDiscard:
            // An empty queue is accepted here, since the missing session, copies and folders show
            // the end by themselves.
            return items_ended && !session() && spool_files().empty() && editing_folders().empty();
        }
        return false;
    }

    // Everything the stops must never leave, and the scenario's own outcome.
    void check_what_is_left(Scenario scenario, std::string const& when)
    {
        SCOPED_TRACE(when);
        auto const all = items();
        // Sorts the items for the checks below. A failed item lands among the live ones here,
        // unlike in finished, so its staged copy is not reported as left over.
        std::set<std::string> live;
        std::set<std::string> ended;
        for (auto const& item : all) {
            if (item.state == QueueItemState::Failed) {
                EXPECT_TRUE(item.error && !item.error->empty()) << item.file_name << " failed without its text";
            }
            if (item.state == QueueItemState::Completed || item.state == QueueItemState::Cancelled)
                ended.insert(item.id);
            else
                live.insert(item.id);
        }
        // Staged copies are named by the id of their queue item, which ties each file on disk to
        // its row.
        for (auto const& copy : spool_files())
            EXPECT_TRUE(live.contains(copy.filename().string())) << "a staged copy without a live row: " << copy;
        // A row may be filing while its item is still under way. Once the item has completed or
        // been cancelled nothing would move the row on, so that pair means it is stuck.
        for (auto const& row : rows())
            EXPECT_FALSE(row.state == WatchedFileState::Filing && row.queue_item && ended.contains(*row.queue_item))
                << row.file_name << " is left filing";
        auto const sessions = store::list_edits(program_store(), key());
        ASSERT_TRUE(sessions);
        for (auto const& session : *sessions) {
            EXPECT_NE(session.state, EditSessionState::Opening) << "a session is left opening";
            // The same rule for edits: saving is fine while the item lives, and stuck once the
            // item has ended.
            EXPECT_FALSE(session.state == EditSessionState::Saving && session.pending_item
                         && ended.contains(*session.pending_item))
                << "a session is left saving";
        }
        for (auto const& folder : editing_folders())
            EXPECT_FALSE(folder.string().ends_with(editing::removing_suffix)) << "half removed: " << folder;

        auto const on_service = m_service->files_named(m_name);
        switch (scenario) {
        case Scenario::UploadWhole:
        case Scenario::UploadInParts:
        case Scenario::WatchedPdfFiled:
            // None means the stop lost the file, two that the second run sent it again instead of
            // recognising the finished upload.
            ASSERT_EQ(on_service.size(), 1u) << m_name << " is not on the service once";
            EXPECT_TRUE(on_service[0].bytes == m_bytes);
            ASSERT_FALSE(all.empty());
            EXPECT_EQ(all.front().state, QueueItemState::Completed);
            if (scenario == Scenario::WatchedPdfFiled) {
                // The document must have moved, not been copied: present in the filed folder and
                // gone from the inbox.
                EXPECT_TRUE(fs::exists(inbox() / watch::filed_folder_name / m_name)) << "not moved into Filed";
                EXPECT_FALSE(fs::exists(inbox() / m_name));
            }
            break;
        case Scenario::CancelWhileUploading:
            EXPECT_TRUE(on_service.empty()) << "a cancelled file reached the service";
            EXPECT_EQ(item(m_item_id)->state, QueueItemState::Cancelled);
            break;
        case Scenario::SignOutWhileUploading: {
            // The sign-out may come before or after the upload's end, so none or one file is
            // right. A row that says Completed must have its file; a file whose row says otherwise
            // is accepted, as the stop may fall between the two.
            EXPECT_LE(on_service.size(), 1u);
            if (!on_service.empty()) {
                EXPECT_TRUE(on_service[0].bytes == m_bytes);
            }
            auto const now = item(m_item_id);
            ASSERT_TRUE(now);
            if (now->state == QueueItemState::Completed) {
                EXPECT_EQ(on_service.size(), 1u);
            }
            break;
        }
        case Scenario::EditSave:
        case Scenario::EditFinish: {
            // The saved change is on the service, as exactly one new version.
            auto const served = m_service->file(contact_sheet);
            ASSERT_TRUE(served);
            // If the version was 3 before, it must be 4 now: 3 means the change was lost, 5 that
            // it was saved twice.
            EXPECT_EQ(served->version, m_version_before + 1);
            EXPECT_TRUE(served->bytes == m_bytes) << "the change is not on the service";
            if (scenario == Scenario::EditSave) {
                auto const now = session();
                ASSERT_TRUE(now);
                // The session has to remember the content that was uploaded. With an older
                // checksum the copy would look changed again, and with an older base version the
                // next save would start from the wrong one.
                EXPECT_EQ(now->synced_checksum, *spool::hash_file(m_copy));
                EXPECT_EQ(now->base_version, served->version);
            }
            break;
        }
        case Scenario::EditDiscard: {
            // Discarded: the save was cancelled, or it had reached the service and adds a version.
            auto const served = m_service->file(contact_sheet);
            ASSERT_TRUE(served);
            // Both outcomes of the race are accepted, but more than one new version would mean
            // that the discarded save went up again.
            EXPECT_LE(served->version, m_version_before + 1);
            break;
        }
        }
    }

    // --- the driver --------------------------------------------------------------------------

    enum class Run : std::uint8_t { Stopped, Finished };

    // The program killed last lets its name go once the bus has seen its connection close; one
    // started before that hands its launch over to the killed one and ends by itself.
    static bool last_program_gone()
    {
        return eventually([] { return !instance_running(); }, 60s);
    }

    // The program until it stops itself at `stop_at` or finishes without reaching it.
    Run stopped_run(Scenario scenario, std::size_t stop_at, std::size_t& steps)
    {
        auto const log = m_home / "steps.txt";
        // Reset for each run, because the fixture's one flag serves all stop points.
        m_acted = false;
        EXPECT_TRUE(last_program_gone()) << "the bus still names the program killed last";
        // The program learns its stop step and its log through the environment. The log grows by
        // one line for each step, which lets this loop follow it from outside.
        ProgramProcess program(
            m_home, m_first_arguments, VENSILOR_BINARY_DIR "/vensilor",
            {"VENSILOR_STOP_AT_STEP=" + std::to_string(stop_at), "VENSILOR_STEP_LOG=" + log.string()});
        EXPECT_TRUE(program.started());
        auto quiet_since = std::chrono::steady_clock::now();
        std::size_t seen = 0;
        auto const limit = std::chrono::steady_clock::now() + 240s;
        while (std::chrono::steady_clock::now() < limit) {
            // Looked at first in each turn, so nothing is done to a program that is gone. A wrong
            // status is recorded as a failure but still returned as a stop; the test breaks off
            // after its checks.
            if (auto const status = program.status()) {
                steps = lines_in(log);
                EXPECT_EQ(*status, killed) << "the program ended by itself\n" << program.errors();
                return Run::Stopped;
            }
            act_during(scenario);
            std::size_t const now_seen = lines_in(log);
            if (now_seen != seen) {
                // Each new step starts the quiet time again, so a long upload is not taken for the
                // end as long as steps keep coming.
                seen = now_seen;
                quiet_since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quiet_since > quiet_time && finished(scenario)) {
                steps = seen;
                return Run::Finished;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the run neither stopped nor finished\n" << program.errors() << read_file(log);
        // Reported as finished although it timed out, which ends the caller's loop; the failure is
        // already recorded.
        steps = seen;
        return Run::Finished;
    }

    void run_again_to_the_end(Scenario scenario)
    {
        ASSERT_TRUE(last_program_gone()) << "the bus still names the stopped program";
        // Started without the stop variable, so this run goes through the steps where the first
        // one was killed.
        ProgramProcess again(m_home, again_arguments(scenario));
        ASSERT_TRUE(again.started());
        bool acted_again = false;
        bool const ended = eventually(
            [&] {
                // Two arguments are the plain background start; more mean that the scenario began
                // with an automation call. That call is repeated at most once, and only when the
                // stop undid it or came before it took effect.
                if (!acted_again && m_first_arguments.size() > 2 && instance_running()
                    && action_still_applies(scenario)) {
                    acted_again = true;
                    // Drops the leading --background, leaving the automation call that the running
                    // program takes over.
                    std::vector<std::string> arguments(m_first_arguments.begin() + 1, m_first_arguments.end());
                    ProgramProcess hand_over(m_home, arguments);
                    // The launch waits for the program to take the call, which a loaded machine
                    // makes slow; what the call did shows in the store.
                    (void)eventually([&] { return hand_over.status().has_value(); }, 60s);
                }
                return finished(scenario);
            },
            180s);
        EXPECT_TRUE(ended) << "the run after the stop did not finish\n" << again.errors();
        // Whatever it still does after the end shows up in the checks.
        std::this_thread::sleep_for(quiet_time);
    }

    std::filesystem::path m_root;
    std::filesystem::path m_bus_folder;
    std::optional<OwnDisplay> m_display;
    std::optional<OwnSecretService> m_secrets;
    std::string m_name;
    std::string m_bytes;
    // Empty when the program queues the item itself, as in WatchedPdfFiled, EditSave and
    // EditFinish.
    std::string m_item_id;
    std::string m_row_id;
    std::string m_session_id;
    // The local copy the user edits; its checksum is compared with the session's after a save.
    fs::path m_copy;
    std::uint32_t m_version_before = 0;
    // Arguments of the run that gets stopped, read again by run_again_to_the_end to repeat the
    // user's call.
    std::vector<std::string> m_first_arguments;
    bool m_acted = false;
};

TEST_P(StopPointsTest, StoppedAtEachStepAndStartedAgainLeavesNothingStuckOrLost)
{
    Scenario const scenario = GetParam();
    bool const every_step = std::getenv("VENSILOR_CRASH_EVERY_STEP") != nullptr;
    // With a stride of 5 the stops fall at steps 1, 6, 11 and so on. A scenario of 23 steps is
    // stopped five times, the last at 21, and the run meant to stop at 26 finishes.
    std::size_t const stride = every_step ? 1 : 5;
    auto const began = std::chrono::steady_clock::now();
    std::vector<std::size_t> covered;
    std::size_t total = 0;
    // Has no upper bound, as the number of steps is not known beforehand. It ends with the first
    // run that finishes before its stop step, or with a failure.
    for (std::size_t stop_at = 1;; stop_at += stride) {
        prepare(scenario, stop_at);
        // An ASSERT inside prepare returns from prepare alone; without this the test would go on
        // with a half-built state.
        if (HasFatalFailure())
            return;
        std::size_t steps = 0;
        Run const run = stopped_run(scenario, stop_at, steps);
        if (HasFatalFailure())
            return;
        if (run == Run::Finished) {
            // The run that was never stopped passes the same checks, which shows that they hold
            // for the undisturbed program too.
            check_what_is_left(scenario, "a run with no stop, " + std::to_string(steps) + " steps");
            total = steps;
            break;
        }
        run_again_to_the_end(scenario);
        check_what_is_left(scenario, "stopped at step " + std::to_string(stop_at));
        covered.push_back(stop_at);
        // Ends at the first point that fails and prints its steps, the last of which tells where
        // the program was killed.
        if (HasFailure()) {
            std::cout << "stopped at step " << stop_at << "; its steps:\n" << read_file(m_home / "steps.txt");
            break;
        }
        std::error_code ignored;
        // Reached only by a point that passed, so that the homes of many points do not pile up on
        // disk.
        fs::remove_all(m_home, ignored);
    }
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    std::cout << name_of(scenario) << ": " << covered.size() << " stop points covered of " << total << " steps, in "
              << seconds.count() << " s" << std::endl;
    RecordProperty("stop_points", static_cast<int>(covered.size()));
}

// The last argument names each test after its scenario instead of its index, so one scenario can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(EachScenario, StopPointsTest,
                         ::testing::Values(Scenario::UploadWhole, Scenario::UploadInParts,
                                           Scenario::CancelWhileUploading, Scenario::WatchedPdfFiled,
                                           Scenario::EditSave, Scenario::EditFinish, Scenario::EditDiscard,
                                           Scenario::SignOutWhileUploading),
                         [](auto const& info) { return std::string(name_of(info.param)); });

} // namespace
} // namespace vensilor::testing
