#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/credentials/account_key.hpp"
#include "devservice/service.hpp"
#include "records/account.hpp"
#include "records/queue_item.hpp"
#include "spool/spool.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"
#include "support/program_process.hpp"
#include "support/shell_command.hpp"

namespace vensilor::testing {

inline constexpr char demo_client[] = "5e6a0a2e-dd70-434d-81d7-7cffb7decc0c";

// The real program started as a process on a data folder of the test's own, signed in to the
// dev service with its token in the session's keyring. Files are queued straight into its store,
// as a drop would queue them; what each test looks at is the service, the store and the spool.
class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the session of scripts/test";
        m_home = std::filesystem::temp_directory_path()
            / ("vensilor-faults-" + std::to_string(::getpid()) + "-" + std::to_string(s_homes++));
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home / "sources");
        ASSERT_TRUE(start_service());
        m_origin = m_service->workspace_origin();
    }
    void TearDown() override
    {
        m_service.reset();
        if (!m_home.empty())
            std::filesystem::remove_all(m_home);
    }

    // On `port` when given: a service that comes back where the program last found one, with
    // `faults` in place before it serves anything.
    bool start_service(int port = 0, std::vector<devservice::FaultScript> faults = {})
    {
        devservice::Settings settings;
        settings.output_dir = VENSILOR_BINARY_DIR "/devservice-keys"; // the keys the build trusts
        settings.port = port;
        settings.faults = std::move(faults);
        auto started = devservice::Service::start(std::move(settings));
        if (!started.ok()) {
            ADD_FAILURE() << "the dev service did not start: " << started.error();
            return false;
        }
        m_service = std::move(started.value());
        return true;
    }

    std::filesystem::path data_dir() const { return m_home / "share" / "com.vensilor.desktop"; }
    // The program's store as another process sees it; never through init_store once the program
    // runs, which would sweep the spool from under it.
    store::Store program_store() const { return store::Store{data_dir()}; }

    records::Account account() const
    {
        records::Account account;
        account.origin = m_origin; // the service's, kept while it is away
        account.user_uuid = "566bf9d7-c55a-45f8-91a6-e55e9b9b1325";
        account.tenant_id = "5d96cf7f-265b-4da9-8f0c-26ef4243ed52";
        account.name = "Dana Whitfield";
        account.workspace_name = "Whitfield & Marsh Accountants";
        return account;
    }
    std::string key() const { return credentials::account_key(account()); }

    // Signed in as a finished sign-in leaves it: the account in the store, its token in the keyring.
    void sign_in()
    {
        auto const store = store::init_store(data_dir());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store::save_active_account(*store, account()));
        store_token(m_service->issue_token());
    }
    void store_token(std::string const& token) const
    {
        run("printf '%s' '" + token
            + "' | secret-tool store --label=Vensilor xdg:schema com.vensilor.desktop service com.vensilor.desktop "
              "account "
            + key());
    }

    // Whether a program holds the single-instance name on the session bus; a killed one lets it
    // go once the bus has seen its connection close.
    static bool instance_running()
    {
        return run("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                   "--method org.freedesktop.DBus.NameHasOwner com.vensilor.desktop 2>/dev/null")
                   .find("true")
            != std::string::npos;
    }

    static std::string random_bytes(std::size_t size, std::uint32_t seed)
    {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    }

    // A file of these bytes queued for the demo Client's root, as one drop queues it.
    records::QueueItem queue(std::string const& name, std::string const& bytes) const
    {
        auto const source = m_home / "sources" / name;
        std::ofstream(source, std::ios::binary) << bytes;
        std::vector<std::filesystem::path> const paths{source};
        records::Destination destination;
        destination.client_uuid = demo_client;
        destination.destination = "root";
        EXPECT_TRUE(spool::enqueue_files(program_store(), key(), paths, destination));
        auto const items = store::list_queue_items(program_store(), key());
        EXPECT_TRUE(items);
        for (auto const& item : items ? *items : std::vector<records::QueueItem>{})
            if (item.source == std::filesystem::canonical(source))
                return item;
        ADD_FAILURE() << name << " was not queued";
        return {};
    }

    std::optional<records::QueueItem> item(std::string const& id) const
    {
        auto found = store::get_queue_item(program_store(), key(), id);
        return found ? std::optional(std::move(*found)) : std::nullopt;
    }
    std::vector<records::QueueItem> items() const
    {
        auto found = store::list_queue_items(program_store(), key());
        return found ? std::move(*found) : std::vector<records::QueueItem>{};
    }
    // Whether the item has reached an end: done, or failed for good.
    bool ended(std::string const& id) const
    {
        auto const found = item(id);
        return found
            && (found->state == records::QueueItemState::Completed || found->state == records::QueueItemState::Failed);
    }

    // Every file left in the spool, staged copies and partial ones alike.
    std::vector<std::filesystem::path> spool_files() const
    {
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(data_dir() / "spool", error), end; !error && it != end;
             it.increment(error))
            if (it->is_regular_file())
                found.push_back(it->path());
        return found;
    }

    std::string requests() const
    {
        std::string out;
        for (auto const& request : m_service->requests())
            out += request.method + " " + request.target.substr(0, request.target.find('?')) + " "
                + std::to_string(request.status) + (request.fault.empty() ? "" : " (" + request.fault + ")") + "\n";
        return out;
    }

    static inline int s_homes = 0;
    std::filesystem::path m_home;
    std::string m_origin;
    std::unique_ptr<devservice::Service> m_service;
};

} // namespace vensilor::testing
