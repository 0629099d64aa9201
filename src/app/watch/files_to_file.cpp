/*
 * Loads the account's rows and keeps those in state ToFile, in the order the store gave them,
 * since erasing in place does not reorder the rest.
 */
#include "app/watch/files_to_file.hpp"

#include <algorithm>

#include "store/watched_table.hpp"

namespace vensilor::watch {

records::Result<std::vector<records::WatchedFile>> list_files_to_file(store::Store const& store,
                                                                      std::string_view account_key)
{
    VENSILOR_TRY_ASSIGN(auto files, store::list_watched_files(store, account_key));
    std::erase_if(files,
                  [](records::WatchedFile const& file) { return file.state != records::WatchedFileState::ToFile; });
    return files;
}

} // namespace vensilor::watch
