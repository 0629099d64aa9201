/*
 * Builds a list of queue items in memory that differ only in their number, so a benchmark gets the
 * same input on each run. The caller's prefix and the index make the id, and the id and account
 * make the spool path; nothing is written to disk and none of the named files need exist.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/queue_item.hpp"

// Queue items shaped like a real upload of scanned tax returns, for the benchmarks.
inline std::vector<vensilor::records::QueueItem> sample_queue_items(int count, std::string const& id_prefix,
                                                                    std::string_view account)
{
    // A negative count would convert to a huge size; zero gives an empty list. Members not
    // assigned below keep their defaults.
    std::vector<vensilor::records::QueueItem> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& item = items[static_cast<std::size_t>(i)];
        item.id = id_prefix + std::to_string(i);
        item.account = std::string(account);
        item.source = "/home/user/Documents/Scans/Tax return " + std::to_string(i) + ".pdf";
        // Built from the id and account set above, so those must come first: prefix "list-" and
        // index 7 give a path ending in the account, then "/list-7".
        item.spool = "/home/user/.local/share/com.vensilor.desktop/spool/" + item.account + "/" + item.id;
        item.file_name = "Tax return " + std::to_string(i) + ".pdf";
        item.file_size = 1'234'567;
        item.content_type = "application/pdf";
        item.checksum = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
        // Every item goes to the same client's root, with the folder, task and request identifiers
        // left empty.
        item.destination = vensilor::records::Destination{.client_uuid = "8d3f9a1e-2b4c-4d5e-8f6a-7b8c9d0e1f2a",
                                                          .client_name = "Acme Holdings",
                                                          .folder_uuid = {},
                                                          .folder_name = "Files",
                                                          .destination = "root",
                                                          .task_uuid = {},
                                                          .task_name = {},
                                                          .request_item_uuid = {},
                                                          .request_item_name = {}};
    }
    return items;
}
