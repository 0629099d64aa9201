// For history_bench.py, in a program's data folder, for the signed-in account: adds COUNT completed
// uploads, as a long history leaves them (with the program stopped), or queues files as a drop
// queues them, into the Client's folder given as Destination JSON (beside the running program,
// whose worker takes them in its next pass).
//
//   history_seed DATA_DIR COUNT
//   history_seed DATA_DIR --queue DESTINATION_JSON PATH...
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/credentials/account_key.hpp"
#include "records/json_reader.hpp"
#include "sample_queue_items.hpp"
#include "spool/spool.hpp"
#include "store/queries.hpp"
#include "store/queue_table.hpp"
#include "store/settings_table.hpp"
#include "store/store.hpp"

namespace {

using namespace vensilor;

int queue_files(store::Store const& store, std::string const& key, std::string_view destination_json,
                std::vector<std::filesystem::path> const& paths)
{
    records::Destination destination;
    if (!records::read_json_into(destination_json, destination)) {
        std::fprintf(stderr, "history_seed: the destination is not a Destination\n");
        return 1;
    }
    if (!spool::enqueue_files(store, key, paths, destination)) {
        std::fprintf(stderr, "history_seed: the files could not be queued\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    std::string_view const given = argc >= 3 ? argv[2] : "";
    bool const queue = given == "--queue" && argc >= 5;
    if (!queue
        && (argc != 3 || std::from_chars(given.data(), given.data() + given.size(), count).ec != std::errc{}
            || count < 0)) {
        std::fprintf(stderr,
                     "usage: history_seed DATA_DIR COUNT | history_seed DATA_DIR --queue DESTINATION PATH...\n");
        return 1;
    }
    store::Store const store{std::filesystem::path(argv[1])};
    auto const account = store::load_active_account(store);
    if (!account || !*account) {
        std::fprintf(stderr, "history_seed: nobody is signed in in %s\n", argv[1]);
        return 1;
    }
    std::string const key = credentials::account_key(**account);
    if (queue)
        return queue_files(store, key, argv[3], std::vector<std::filesystem::path>(argv + 4, argv + argc));
    // Ids that no earlier seeding used, so that seeding again adds to the history.
    auto const before
        = store::list_payloads<records::QueueItem>(store, "SELECT payload FROM queue WHERE account=?1", {key});
    std::string const prefix = "history-" + std::to_string(before ? before->size() : 0) + "-";
    auto items = sample_queue_items(count, prefix, key);
    for (auto& item : items) {
        item.state = records::QueueItemState::Completed;
        item.session = "upload-" + item.id;
        item.web_url = (*account)->origin + "/files/" + item.id;
        item.attempts = 1;
    }
    if (!store::insert_queue_items(store, items)) {
        std::fprintf(stderr, "history_seed: the items could not be stored\n");
        return 1;
    }
    return 0;
}
