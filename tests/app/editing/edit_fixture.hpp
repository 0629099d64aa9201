#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/editing/edit_sessions.hpp"
#include "app/editing/editing_files.hpp"
#include "app/worker/neighbour_hooks.hpp"
#include "app/worker/worker.hpp"
#include "app/worker/worker_fixture.hpp"
#include "spool/checksum.hpp"
#include "store/edits_table.hpp"

// Editing sessions over the worker with the program's own editing hooks, against the dev
// service. Sessions are opened as the shell would: made, the service's bytes written as the copy,
// activated.
namespace vensilor::testing {

inline constexpr char contact_sheet[] = "9823beb1-e6ba-4ad7-8de4-5321ad915a36"; // version 2 at the top
inline constexpr char contact_sheet_name[] = "Client contact sheet.docx";

class EditingTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        if (HasFatalFailure())
            return;
        m_neighbours = {};
        worker::add_editing_hooks(m_neighbours, app());
        m_worker = std::make_unique<worker::Worker>(app(), m_neighbours);
    }

    devservice::ServedFile served(std::string const& uuid) const
    {
        auto found = m_service->file(uuid);
        if (!found)
            ADD_FAILURE() << "no file " << uuid;
        return found.value_or(devservice::ServedFile{});
    }

    records::EditSession open_session(std::string const& uuid = contact_sheet)
    {
        auto const file = served(uuid);
        auto created = editing::create_edit_session(store(), key(), uuid, file.name, file.version, at_top_of_bakery());
        EXPECT_TRUE(created) << created.error().debug_text();
        write_file(created->local_path, file.bytes);
        auto activated = editing::activate_edit_session(store(), key(), created->id);
        EXPECT_TRUE(activated) << activated.error().debug_text();
        return *activated;
    }

    records::EditSession session(std::string const& id) const
    {
        auto found = store::get_edit(store(), key(), id);
        EXPECT_TRUE(found) << found.error().debug_text();
        return found ? *found : records::EditSession{};
    }

    bool session_exists(std::string const& id) const { return store::get_edit(store(), key(), id).has_value(); }

    // The user saves in the application: new bytes, and a last-write time the settle waits on.
    static void save_copy(records::EditSession const& session, std::string const& bytes)
    {
        write_file(session.local_path, bytes);
    }

    // Cycles until the change has settled (3 s of worker time) and the queue pass has run.
    void cycle_past_settling()
    {
        cycle();
        clock().advance(std::chrono::seconds(3));
        cycle();
    }

    std::string checksum_of(std::string const& bytes)
    {
        auto const path = m_test->scratch() / "checksum";
        write_file(path, bytes);
        return *spool::hash_file(path);
    }
};

} // namespace vensilor::testing
