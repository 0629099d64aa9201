#pragma once

#include <string_view>

#include "records/json_writer.hpp"
#include "records/result.hpp"
#include "store/store.hpp"

namespace vensilor::commands {

// Every queue item of the account, in the store's order, as the elements of the array that the
// writer has open. A long history is most of a snapshot, and each of its items is read and
// written again: past a few thousand, batches of them are written on several threads while the
// rest is still read, and the answer is the same text. The first item that cannot be read, in order, fails it.
records::Result<void> write_queue_items(records::JsonWriter& writer, store::Store const& store,
                                        std::string_view account);

} // namespace vensilor::commands
