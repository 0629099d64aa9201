#pragma once

#include <cstdint>

#include "records/result.hpp"
#include "store/store.hpp"

// The store needs the file system's locks: SQLite's own keep its connections apart, and the
// data folder's instance lock keeps a second program off it. A file system that keeps none is
// told apart from a lock that another program holds, so that the start can end at once instead
// of after the store's busy timeout.
namespace vensilor::store {

// What a file system answers when it keeps no locks: NFS without its lock manager (ENOLCK), FUSE
// and others that have no lock call (EOPNOTSUPP, ENOTSUP, ENOSYS), and those that refuse this
// kind of lock (EINVAL).
bool keeps_no_locks(int error);

enum class FileLocks : std::uint8_t { Kept, NotKept };

// The probe's own file in the data folder. Closing any descriptor of a file lets go of every
// record lock the process holds on it, so the probe never opens one that SQLite opens.
inline constexpr char lock_probe_file[] = "lock-probe";

// Whether the data folder's file system keeps both forms of record lock: the process's own, which
// SQLite takes, and the open file description's, which the instance lock takes. Tried on
// `lock_probe_file`, which nothing else locks; creates the folder and the file (0700, 0600) when
// missing, sets them to those modes, and puts a new file in the place of a leftover that is no
// plain file the user can read and make private. Leaves every other lock of the process as it was, so it
// may run at any time, the store open or not.
records::Result<FileLocks> probe_file_locks(Store const& store);

} // namespace vensilor::store
