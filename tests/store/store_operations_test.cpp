/*
 * Checks the stored-record functions for queue items, edit sessions, watched files and settings
 * against a real store in a temporary folder. Records go in through the insert, save and modify
 * calls and come back through the getters and lists; raw SQL through run_write plants rows those
 * calls would not produce, to see how the readers fail. Steps within a test build on the rows left
 * by earlier ones, so their order matters. The last test runs the modify calls and inserts from
 * several threads at once and counts the results.
 */
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "store/edits_table.hpp"
#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/watched_table.hpp"
#include "temp_folder.hpp"

namespace vensilor::store {
namespace {

using records::AppError;
using records::ErrorKind;
using records::QueueItem;
using testing::TempFolder;

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// a newly initialised store, and ids such as "a" or "e1" can be reused between tests.
class StoreOperations : public ::testing::Test {
protected:
    void SetUp() override { m_store = *init_store(m_temp.path()); }

    // Gives a record that can be stored as it is. Fields left alone keep their defaults, which
    // tests rely on: state Queued, retry_at 0 and attempts 0.
    QueueItem item(std::string id, std::string account = "acct") const
    {
        QueueItem item;
        item.id = std::move(id);
        item.account = std::move(account);
        item.source = "/home/u/a.pdf";
        // Built from the fields, not the parameters, which have been moved from by now. item("x",
        // "other") gets the spool path other/x below the spool folder.
        item.spool = m_store.spool_dir() / item.account / item.id;
        item.file_name = "a.pdf";
        item.file_size = 1;
        item.content_type = "application/pdf";
        item.checksum = "c";
        return item;
    }

    // As with item, unset fields keep their defaults, so two calls with the same arguments compare
    // equal and a stored session can be checked against a newly built one.
    records::EditSession edit(std::string id, std::string account = "acct") const
    {
        records::EditSession session;
        session.id = std::move(id);
        session.account = std::move(account);
        session.file_uuid = "f1";
        session.file_name = "Plan.docx";
        session.local_path = "/data/editing/Plan.docx";
        return session;
    }

    // Keeps the order the list gave, so comparing the result checks the order of rows as well as
    // which are there. The list is dereferenced unchecked: call this only where listing should
    // succeed.
    std::vector<std::string> queue_ids(std::string const& account = "acct") const
    {
        std::vector<std::string> ids;
        for (auto const& listed : *list_queue_items(m_store, account))
            ids.push_back(listed.id);
        return ids;
    }

    // Writes the payload column directly, past the record writer, so that a test can store text no
    // save would produce. The row is found by id alone, whatever its account.
    void set_payload(std::string_view table, std::string_view id, std::string_view payload) const
    {
        // A table name cannot be a bound parameter in SQL, so it is joined into the statement,
        // while the payload and id are bound. The assertion ends only this helper, not the test
        // that called it.
        ASSERT_TRUE(run_write(m_store, "UPDATE " + std::string(table) + " SET payload=?1 WHERE id=?2", {payload, id}));
    }

    // Declared before the store because members are destroyed in reverse order: the folder object
    // outlives the store object that points into it.
    TempFolder m_temp;
    Store m_store;
};

TEST_F(StoreOperations, QueueTable)
{
    EXPECT_TRUE(list_queue_items(m_store, "acct")->empty());

    // Same second, insertion order; other accounts invisible.
    EXPECT_EQ(insert_queue_item(m_store, item("b")).value(), true);
    // "a" goes in after "b" so that the list shows its order: sorted by id it would give a, b, but
    // insertion order gives b, a.
    EXPECT_EQ(insert_queue_item(m_store, item("a")).value(), true);
    EXPECT_EQ(insert_queue_item(m_store, item("x", "other")).value(), true);
    auto changed = item("b");
    changed.file_name = "changed.pdf";
    // An id already taken is reported as false, not as an error, and the stored record keeps its
    // old file name. The batch insert treats the same case as a failure.
    EXPECT_EQ(insert_queue_item(m_store, changed).value(), false);
    EXPECT_EQ(get_queue_item(m_store, "acct", "b")->file_name, "a.pdf");
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"b", "a"}));

    // update: same payload again still counts; another account's id or a missing one does not.
    EXPECT_TRUE(update_queue_item(m_store, changed));
    EXPECT_TRUE(update_queue_item(m_store, changed));
    EXPECT_EQ(get_queue_item(m_store, "acct", "b")->file_name, "changed.pdf");
    // Three ways to miss: an id held only by the other account, an id held only by this one, and
    // an id held by nobody. The answer is the same for all three, so it does not tell a caller
    // which it was.
    for (auto const& missing : {item("x", "acct"), item("b", "other"), item("nope")}) {
        auto const refused = update_queue_item(m_store, missing);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(refused.error().display_text(), "This queue item is unavailable");
    }
    EXPECT_EQ(get_queue_item(m_store, "other", "x")->file_name, "a.pdf");

    // Getters scoped to the account: no row is Sql with the no-row condition.
    auto const no_row = get_queue_item(m_store, "other", "b");
    // The displayed text is a general storage message, so code that must tell an absent row from a
    // failing database has to ask is_no_row.
    ASSERT_FALSE(no_row);
    EXPECT_TRUE(no_row.error().is_no_row());
    EXPECT_EQ(no_row.error().display_text(), "Queue storage is unavailable");

    // Cancel flag: unknown id succeeds; the flag survives updates.
    EXPECT_TRUE(request_cancel(m_store, "acct", "unknown"));
    // Asking to cancel an unknown item is silently accepted, but reading its flag is a no-row
    // error, not false.
    EXPECT_TRUE(is_cancel_requested(m_store, "acct", "unknown").error().is_no_row());
    EXPECT_EQ(is_cancel_requested(m_store, "acct", "a").value(), false);
    EXPECT_TRUE(request_cancel(m_store, "acct", "a"));
    EXPECT_TRUE(request_cancel(m_store, "acct", "a"));
    // The flag has a column of its own beside the payload, so writing a whole new record over the
    // row does not clear a cancel request made meanwhile.
    EXPECT_TRUE(update_queue_item(m_store, item("a")));
    EXPECT_EQ(is_cancel_requested(m_store, "acct", "a").value(), true);
    EXPECT_EQ(is_cancel_requested(m_store, "other", "a").error().is_no_row(), true);
    // The column accepts this text, so the reader has to check the type. It reports a storage
    // error and does not guess whether the text means true or false.
    ASSERT_TRUE(run_write(m_store, "UPDATE queue SET cancel_requested='yes' WHERE id=?1", {"a"}));
    EXPECT_EQ(is_cancel_requested(m_store, "acct", "a").error().kind(), ErrorKind::Sql);

    // One unreadable row fails the whole list; a payload of the wrong column type is Sql.
    set_payload("queue", "a", R"({"id":"a"})");
    // The payload just set is well-formed JSON but lacks the other fields of a record, which
    // counts as Json, not Sql. Row "b" is still good, yet no partial list is given.
    auto const bad_list = list_queue_items(m_store, "acct");
    ASSERT_FALSE(bad_list);
    EXPECT_EQ(bad_list.error().kind(), ErrorKind::Json);
    EXPECT_EQ(bad_list.error().display_text(), "Saved data is invalid");
    // An x'' literal is a blob, and the reader refuses a column that is not text whatever its
    // bytes hold.
    ASSERT_TRUE(run_write(m_store, "UPDATE queue SET payload=x'7b7d' WHERE id=?1", {"a"}));
    EXPECT_EQ(get_queue_item(m_store, "acct", "a").error().source()->text(), "invalid column type");
    // CAST gives the blob's bytes the type text without checking them, so the type test passes.
    // The byte ff never occurs in UTF-8, and that is what must be caught here.
    ASSERT_TRUE(run_write(m_store, "UPDATE queue SET payload=CAST(x'22ff22' AS TEXT) WHERE id=?1", {"a"}));
    EXPECT_EQ(get_queue_item(m_store, "acct", "a").error().source()->text(), "column text is not valid UTF-8");

    // A payload followed by white space reads; followed by anything else it does not.
    set_payload("queue", "b", *records::to_json(item("b")) + " \n\t\r");
    EXPECT_TRUE(get_queue_item(m_store, "acct", "b"));
    set_payload("queue", "b", *records::to_json(item("b")) + "{}");
    EXPECT_EQ(get_queue_item(m_store, "acct", "b").error().kind(), ErrorKind::Json);

    // A record that cannot be written leaves the stored one.
    set_payload("queue", "b", *records::to_json(item("b")));
    auto bad_path = item("b");
    // The \x escape takes in all hex digits that follow, and the full stop ends it. With a letter
    // from a to f after it the literal would mean another character.
    bad_path.source = "/home/\xff.pdf";
    EXPECT_EQ(update_queue_item(m_store, bad_path).error().kind(), ErrorKind::Json);
    EXPECT_EQ(get_queue_item(m_store, "acct", "b")->source, "/home/u/a.pdf");
}

// Inserts one item for each combination of state and retry time, then compares both lists with the
// expectations in the table, first as inserted and then after rows change.
TEST_F(StoreOperations, DueAndLiveQueueItemsAreThoseAPassCouldTakeOrStillMay)
{
    using records::QueueItemState;
    // due is whether list_due_queue_items should name the item at the chosen time; live is the
    // same for list_live_queue_items, which takes no time.
    struct Case {
        char const* id;
        QueueItemState state;
        std::uint64_t retry_at;
        bool due;
        bool live;
    };
    // A fixed time handed to the query, so the results do not depend on the clock of the machine.
    std::uint64_t const now = 1'800'000'000;
    // The time limit is inclusive: a retry_at equal to now is due, now + 1 is not, though it is
    // still live. The last value is 2^64-1, above SQLite's largest integer of 2^63-1; were it
    // wrapped to a negative number, the item would wrongly count as due.
    Case const cases[] = {
        {"queued-now", QueueItemState::Queued, now, true, true},
        {"queued-later", QueueItemState::Queued, now + 1, false, true},
        {"uploading", QueueItemState::Uploading, 0, true, true},
        {"cancelling-later", QueueItemState::Cancelling, now + 60, false, true},
        {"failed", QueueItemState::Failed, 5, true, true},
        {"completed", QueueItemState::Completed, 0, false, false},
        {"cancelled", QueueItemState::Cancelled, 0, false, false},
        {"never", QueueItemState::Queued, std::numeric_limits<std::uint64_t>::max(), false, true},
    };
    // Filled in the order of the table, which is also the order of insertion and so the order the
    // lists should have.
    std::vector<std::string> expected;
    std::vector<std::string> live;
    for (auto const& c : cases) {
        auto queued = item(c.id);
        queued.state = c.state;
        queued.retry_at = c.retry_at;
        ASSERT_TRUE(insert_queue_item(m_store, queued));
        if (c.due)
            expected.push_back(c.id);
        if (c.live)
            live.push_back(c.id);
    }
    // Its default state and retry time would make it both due and live, so only its account keeps
    // it out of the two lists.
    ASSERT_TRUE(insert_queue_item(m_store, item("elsewhere", "other")));
    // Queries again at each call, so the same check can be repeated after rows change.
    auto const ids = [&] {
        std::vector<std::string> listed;
        for (auto const& due : *list_due_queue_items(m_store, "acct", now))
            listed.push_back(due.id);
        return listed;
    };
    EXPECT_EQ(ids(), expected);
    std::vector<std::string> listed_live;
    for (auto const& item : *list_live_queue_items(m_store, "acct"))
        listed_live.push_back(item.id);
    EXPECT_EQ(listed_live, live);

    // A change of state or time moves the row in or out at once.
    ASSERT_TRUE(modify_queue_item(m_store, "acct", "queued-now", [](QueueItem& changed) {
        changed.state = QueueItemState::Completed;
        return records::ok();
    }));
    ASSERT_TRUE(modify_queue_item(m_store, "acct", "queued-later", [&](QueueItem& changed) {
        changed.retry_at = now - 1;
        return records::ok();
    }));
    // The completed item was first and drops out. "queued-later" was inserted second, so it now
    // leads: queued-later, uploading, failed. Its place comes from its insertion, not from when it
    // became due.
    expected.erase(expected.begin());
    expected.insert(expected.begin(), "queued-later");
    EXPECT_EQ(ids(), expected);

    // Rows SQLite cannot judge are listed, so that the reader fails them; an absent retry_at is 0.
    set_payload("queue", "never", R"({"id":"never","retry_at":"soon"})");
    // Leaving the row out would hide the damage, so a single such row makes both lists fail.
    EXPECT_EQ(list_due_queue_items(m_store, "acct", now).error().kind(), ErrorKind::Json);
    EXPECT_EQ(list_live_queue_items(m_store, "acct").error().kind(), ErrorKind::Json);
    // Starts from the default record, so this row's state is Queued and its retry_at is 0. The
    // text cut out is 13 characters long; if the writer formatted it otherwise, find would give
    // npos and replace would throw.
    auto absent = *records::to_json(item("never"));
    absent.replace(absent.find(R"(,"retry_at":0)"), 13, "");
    set_payload("queue", "never", absent);
    // With an absent time read as 0 the item is due. It was inserted last, so it belongs at the
    // end.
    expected.push_back("never");
    EXPECT_EQ(ids(), expected);
}

// Puts the failing item after a good one, so that a batch stored row by row without a rollback
// would leave "n1" behind.
TEST_F(StoreOperations, InsertQueueItemsIsAllOrNothing)
{
    // An empty batch is a success, so callers need not test for it.
    EXPECT_TRUE(insert_queue_items(m_store, {}));
    ASSERT_TRUE(insert_queue_item(m_store, item("taken")));
    std::vector<QueueItem> const batch = {item("n1"), item("taken"), item("n3")};
    // The id already stored makes the whole batch an Sql error, where the single insert would
    // return false and carry on.
    auto const failed = insert_queue_items(m_store, batch);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Sql);
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"taken"}));

    std::vector<QueueItem> bad = {item("n1"), item("n2")};
    // This item fails when it is turned into JSON, not in the database; the good item before it
    // must still not be stored.
    bad[1].spool = "/\xff";
    EXPECT_EQ(insert_queue_items(m_store, bad).error().kind(), ErrorKind::Json);
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"taken"}));

    // Uses "n1" and "n2" again: had either failed batch left a row, this one would meet a
    // duplicate id and fail.
    std::vector<QueueItem> const good = {item("n1"), item("n2"), item("n3")};
    EXPECT_TRUE(insert_queue_items(m_store, good));
    EXPECT_EQ(queue_ids(), (std::vector<std::string>{"taken", "n1", "n2", "n3"}));
}

// Both tables are written by upsert: saving under a known id replaces the record. What differs is
// what the upsert leaves alone and which clashes it reports.
TEST_F(StoreOperations, EditsAndWatchedTables)
{
    EXPECT_TRUE(save_edit(m_store, "acct", "e1", edit("e1")));
    EXPECT_TRUE(save_edit(m_store, "acct", "e2", edit("e2")));
    auto changed = edit("e1");
    changed.state = records::EditSessionState::Editing;
    EXPECT_TRUE(save_edit(m_store, "acct", "e1", changed));
    auto const sessions = *list_edits(m_store, "acct");
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], changed); // an upsert keeps the row's place
    // An id that another account holds: succeeds, changes nothing, and stays invisible.
    EXPECT_TRUE(save_edit(m_store, "other", "e1", edit("e1", "other")));
    EXPECT_TRUE(get_edit(m_store, "other", "e1").error().is_no_row());
    EXPECT_EQ(get_edit(m_store, "acct", "e1").value(), changed);
    EXPECT_TRUE(delete_edit(m_store, "other", "e1"));
    EXPECT_TRUE(delete_edit(m_store, "acct", "e1"));
    // Deleting a session that is already gone succeeds, so a delete can be repeated.
    EXPECT_TRUE(delete_edit(m_store, "acct", "e1"));
    EXPECT_TRUE(get_edit(m_store, "acct", "e1").error().is_no_row());
    // An empty id is the empty text, found again by its getter, never NULL.
    EXPECT_TRUE(save_edit(m_store, "acct", std::string_view{}, edit("")));
    // The id saved above is a default string_view, whose data pointer is null. SQLite binds a null
    // text pointer as NULL, and no comparison with = matches NULL, so without care the row would
    // be stored but never found.
    auto const empty_id = get_edit(m_store, "acct", "");
    ASSERT_TRUE(empty_id);
    EXPECT_EQ(*empty_id, edit(""));
    EXPECT_TRUE(delete_edit(m_store, "acct", ""));
    auto bad = edit("e2");
    bad.local_path = "/\xff";
    // The record is turned into JSON before the row is touched, so the session saved earlier stays
    // whole.
    EXPECT_EQ(save_edit(m_store, "acct", "e2", bad).error().kind(), ErrorKind::Json);
    EXPECT_EQ(get_edit(m_store, "acct", "e2").value(), edit("e2"));

    records::WatchedFile file{.id = "w1", .account = "acct", .path = "/in/a.pdf", .file_name = "a.pdf"};
    EXPECT_TRUE(save_watched_file(m_store, "acct", "w1", file.path, file));
    file.state = records::WatchedFileState::Dismissed;
    EXPECT_TRUE(save_watched_file(m_store, "acct", "w1", "/moved.pdf", file));
    EXPECT_EQ(get_watched_file(m_store, "acct", "w1")->state, records::WatchedFileState::Dismissed);
    // Reads the path column itself: the second save replaced the payload but kept the path from
    // the first, so "/moved.pdf" was not taken over.
    EXPECT_EQ(*query_text(m_store, "SELECT path FROM watched WHERE id=?1", {"w1"}), "/in/a.pdf");
    // A path may be held once per account. "w2" clashes with the path "w1" still has, while the
    // same id and path are accepted under the other account below.
    auto const same_path = save_watched_file(m_store, "acct", "w2", "/in/a.pdf", file);
    ASSERT_FALSE(same_path);
    EXPECT_EQ(same_path.error().kind(), ErrorKind::Sql);
    EXPECT_TRUE(save_watched_file(m_store, "other", "w2", "/in/a.pdf", file));
    // Still one, since the refused "w2" left no row here and the one saved for the other account
    // is not listed.
    EXPECT_EQ(list_watched_files(m_store, "acct")->size(), 1u);
    EXPECT_TRUE(get_watched_file(m_store, "acct", "w2").error().is_no_row());
    EXPECT_TRUE(delete_watched_file(m_store, "acct", "w1"));
    EXPECT_TRUE(list_watched_files(m_store, "acct")->empty());
}

TEST_F(StoreOperations, SettingsTable)
{
    EXPECT_EQ(settings_key("abc"), "settings:abc");
    // On a new store a missing setting loads as a success without a value, unlike the queue and
    // edit getters, which report a missing row as an error.
    EXPECT_FALSE(load_active_account(m_store).value());
    EXPECT_FALSE(load_settings(m_store, settings_key("acct")).value());
    EXPECT_FALSE(load_close_hint_shown(m_store).value());
    EXPECT_FALSE(load_device_id(m_store).value());
    EXPECT_FALSE(load_last_pick_folder(m_store).value());

    records::Account const account{.origin = "https://firm.example.com",
                                   .user_uuid = "u",
                                   .tenant_id = "t",
                                   .name = "Ann",
                                   .workspace_name = "Firm"};
    EXPECT_TRUE(save_active_account(m_store, account));
    EXPECT_EQ(load_active_account(m_store).value(), account);
    // Another account stored meanwhile stays; the one named goes.
    auto other = account;
    // Differs in the user alone, with the same origin and tenant, which is enough for the clear to
    // leave the stored account in place.
    other.user_uuid = "v";
    EXPECT_TRUE(clear_active_account(m_store, other));
    EXPECT_EQ(load_active_account(m_store).value(), account);
    EXPECT_TRUE(clear_active_account(m_store, account));
    EXPECT_FALSE(load_active_account(m_store).value());
    // Clearing keeps the row and stores a JSON null in it, which loads as no account. Clearing
    // once more finds nothing to match and still succeeds.
    EXPECT_EQ(*query_text(m_store, "SELECT payload FROM settings WHERE key=?1", {"active_account"}), "null");
    EXPECT_TRUE(clear_active_account(m_store, account));
    EXPECT_FALSE(load_active_account(m_store).value());

    records::Settings settings;
    settings.autostart = true;
    EXPECT_TRUE(save_settings(m_store, settings_key("acct"), settings));
    EXPECT_EQ(load_settings(m_store, settings_key("acct")).value(), settings);
    EXPECT_TRUE(save_device_id(m_store, "device-1"));
    EXPECT_EQ(load_device_id(m_store).value(), "device-1");
    EXPECT_TRUE(save_close_hint_shown(m_store, true));
    EXPECT_EQ(load_close_hint_shown(m_store).value(), true);

    EXPECT_TRUE(save_last_pick_folder(m_store, "/home/u/Scans"));
    // A folder is stored as JSON text, so a path that is not UTF-8 is refused and the folder saved
    // before it stays.
    auto const bad_folder = save_last_pick_folder(m_store, "/home/\xff");
    ASSERT_FALSE(bad_folder);
    EXPECT_EQ(bad_folder.error().source()->text(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(load_last_pick_folder(m_store).value(), std::filesystem::path("/home/u/Scans"));

    // Stored values of the wrong JSON type.
    struct Case {
        std::string_view key;
        std::string_view payload;
    };
    // Each payload is well-formed JSON of the wrong shape. A null means no account for
    // active_account but is an error for device_id and settings. All five rows were saved above,
    // as they must be: an UPDATE of a missing key would change nothing.
    for (auto const& c : {Case{"close_hint_shown", "1"}, Case{"active_account", "{}"}, Case{"device_id", "null"},
                          Case{"last_pick_folder", "7"}, Case{"settings:acct", "null"}}) {
        ASSERT_TRUE(run_write(m_store, "UPDATE settings SET payload=?1 WHERE key=?2", {c.payload, c.key}));
        // Picks the loader that reads the key just damaged. The last branch passes the key on, as
        // "settings:acct" is what settings_key gives for "acct".
        auto const kind = c.key == "close_hint_shown" ? load_close_hint_shown(m_store).error().kind()
            : c.key == "active_account"               ? load_active_account(m_store).error().kind()
            : c.key == "device_id"                    ? load_device_id(m_store).error().kind()
            : c.key == "last_pick_folder"             ? load_last_pick_folder(m_store).error().kind()
                                                      : load_settings(m_store, c.key).error().kind();
        EXPECT_EQ(kind, ErrorKind::Json) << c.key;
    }
}

TEST_F(StoreOperations, ModifyRunsUnderTheRecordLockAndSavesNothingOnFailure)
{
    auto const key = settings_key("acct");
    // No settings are stored yet, but the change still runs, on a record made for it. Its error
    // comes back as it was given, and the altered record is dropped.
    auto const refused = modify_settings(m_store, key, [](records::Settings& settings) -> records::Result<void> {
        settings.autostart = true;
        return AppError::invalid("Sign in to continue");
    });
    EXPECT_EQ(refused.error().invalid_text(), "Sign in to continue");
    // Still no value: the refused change did not even leave a row of defaults.
    EXPECT_FALSE(load_settings(m_store, key).value());

    // Unlike settings, an edit session must exist before it can be modified.
    EXPECT_TRUE(modify_edit(m_store, "acct", "missing", [](auto&) { return records::ok(); }).error().is_no_row());
    ASSERT_TRUE(save_edit(m_store, "acct", "e1", edit("e1")));
    auto const closed = modify_edit(m_store, "acct", "e1", [](records::EditSession& session) {
        session.closing = true;
        return records::ok();
    });
    ASSERT_TRUE(closed);
    EXPECT_TRUE(get_edit(m_store, "acct", "e1")->closing);
}

TEST_F(StoreOperations, ModifyQueueItem)
{
    ASSERT_TRUE(insert_queue_item(m_store, item("q1")));
    ASSERT_TRUE(insert_queue_item(m_store, item("q2")));
    ASSERT_TRUE(request_cancel(m_store, "acct", "q1"));
    auto const unchanged = [](QueueItem&) { return records::ok(); };

    // No such item, or another account's: the getter's no-row error, and nothing is called.
    bool called = false;
    auto const count_call = [&](QueueItem&) {
        called = true;
        return records::ok();
    };
    EXPECT_TRUE(modify_queue_item(m_store, "acct", "missing", count_call).error().is_no_row());
    EXPECT_TRUE(modify_queue_item(m_store, "other", "q1", count_call).error().is_no_row());
    // The item is looked up with its account before the change is called, so a change may rely on
    // being given a stored record.
    EXPECT_FALSE(called);

    // A refused change saves nothing.
    auto const refused = modify_queue_item(m_store, "acct", "q1", [](QueueItem& queued) -> records::Result<void> {
        // Alters only the record in memory; the error returned next keeps it from being written.
        queued.state = records::QueueItemState::Failed;
        return AppError::invalid("This file is not waiting for a retry");
    });
    EXPECT_EQ(refused.error().invalid_text(), "This file is not waiting for a retry");
    EXPECT_EQ(get_queue_item(m_store, "acct", "q1")->state, records::QueueItemState::Queued);

    // A change is saved and given back; the row's cancel flag stays.
    auto const failed = modify_queue_item(m_store, "acct", "q1", [](QueueItem& queued) {
        queued.state = records::QueueItemState::Failed;
        queued.error = "The connection failed. Check your internet connection and retry";
        ++queued.attempts;
        return records::ok();
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->attempts, 1u);
    // The item returned is equal to the stored one, so a caller can go on with it without reading
    // again.
    EXPECT_EQ(get_queue_item(m_store, "acct", "q1").value(), *failed);
    EXPECT_EQ(is_cancel_requested(m_store, "acct", "q1").value(), true);

    // The write goes to the row that was read, whatever the change did to the id and account.
    auto const moved = modify_queue_item(m_store, "acct", "q1", [](QueueItem& queued) {
        queued.id = "q2";
        queued.account = "other";
        queued.file_name = "moved.pdf";
        return records::ok();
    });
    ASSERT_TRUE(moved);
    // The id set by the change is put back, while its other edits are saved. "q2" exists on
    // purpose: a write that followed the new id would have landed there.
    EXPECT_EQ(moved->id, "q1");
    EXPECT_EQ(get_queue_item(m_store, "acct", "q1")->file_name, "moved.pdf");
    EXPECT_EQ(get_queue_item(m_store, "acct", "q2")->file_name, "a.pdf");

    // A record that cannot be written, or a row gone before the write, leaves the store as it was.
    auto const bad_path = modify_queue_item(m_store, "acct", "q2", [](QueueItem& queued) {
        queued.source = "/home/\xff.pdf";
        return records::ok();
    });
    EXPECT_EQ(bad_path.error().kind(), ErrorKind::Json);
    EXPECT_EQ(get_queue_item(m_store, "acct", "q2")->source, "/home/u/a.pdf");
    // Deletes the row between the read and the write of the same call. The write then finds no row
    // to update and must fail, not insert the item anew; the error is the one an update of a
    // missing item gives, not the getter's no-row error.
    auto const gone = modify_queue_item(m_store, "acct", "q2", [&](QueueItem&) -> records::Result<void> {
        VENSILOR_TRY(run_write(m_store, "DELETE FROM queue WHERE id=?1", {"q2"}));
        return records::ok();
    });
    EXPECT_EQ(gone.error().invalid_text(), "This queue item is unavailable");
    // A change that alters nothing is still a success, as the row is matched even when its payload
    // stays the same.
    EXPECT_TRUE(modify_queue_item(m_store, "acct", "q1", unchanged));
}

TEST_F(StoreOperations, ConcurrentWritersLoseNothing)
{
    constexpr int threads = 8;
    constexpr int per_thread = 25;
    // The edit and queue modifications need an existing row, so both are stored before any thread
    // starts. The settings need none.
    ASSERT_TRUE(save_edit(m_store, "acct", "shared", edit("shared")));
    ASSERT_TRUE(insert_queue_item(m_store, item("shared")));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it while the thread runs. The rest is
        // captured by reference, which holds because the threads are joined before those locals
        // go.
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Unique over all threads, such as "3-7" for the eighth round of thread 3, so it
                // can serve as a queue id and a folder name that no other round uses.
                auto const name = std::to_string(t) + "-" + std::to_string(i);
                // From every thread: a settings change, a session change, an item change and a
                // new queue row. Each must wait its turn, never fail.
                auto const settings = modify_settings(m_store, settings_key("acct"), [&](records::Settings& s) {
                    s.watched_folders.push_back({.path = "/w/" + name, .since = 1, .existing = {}});
                    return records::ok();
                });
                // The streamed text is evaluated only when the check fails, so error() is not
                // called on a success.
                EXPECT_TRUE(settings) << settings.error().debug_text();
                auto const session = modify_edit(m_store, "acct", "shared", [&](records::EditSession& s) {
                    // Reads the old number and stores it plus one. If two threads read the same
                    // number, one step would be lost and the final count would fall short.
                    ++s.base_version;
                    return records::ok();
                });
                EXPECT_TRUE(session) << session.error().debug_text();
                auto const queued = modify_queue_item(m_store, "acct", "shared", [&](QueueItem& q) {
                    ++q.attempts;
                    return records::ok();
                });
                EXPECT_TRUE(queued) << queued.error().debug_text();
                auto const inserted = insert_queue_item(m_store, item(name));
                EXPECT_TRUE(inserted) << inserted.error().debug_text();
            }
        });
    }
    // All writers must be done before the totals are read.
    for (auto& worker : workers)
        worker.join();

    // 8 threads of 25 rounds make 200 changes to each shared record.
    constexpr auto changes = static_cast<std::size_t>(threads * per_thread);
    auto const settings = load_settings(m_store, settings_key("acct")).value();
    ASSERT_TRUE(settings);
    // A set, so a folder saved twice cannot make up for one that was lost: 200 entries mean 200
    // different names.
    std::set<std::string> folders;
    for (auto const& folder : settings->watched_folders)
        folders.insert(folder.path.string());
    EXPECT_EQ(folders.size(), changes);
    // The 200 inserted rows and the "shared" one, 201 in all.
    EXPECT_EQ(list_queue_items(m_store, "acct")->size(), changes + 1);
    EXPECT_EQ(get_edit(m_store, "acct", "shared")->base_version, changes);
    EXPECT_EQ(get_queue_item(m_store, "acct", "shared")->attempts, changes);
}

} // namespace
} // namespace vensilor::store
