#pragma once

#include <cstdint>

#include "records/result.hpp"
#include "store/store.hpp"

// The store needs the file system's locks: SQLite's own keep its connections apart, and the
// data folder's instance lock keeps a second program off it. A file system that keeps none is
// told apart from a lock that another program holds before the store is opened, so that the
// start ends at once instead of after the busy timeout.
namespace vensilor::store {

// What a file system answers when it keeps no locks: NFS without its lock manager (ENOLCK), FUSE
// and others that have no lock call (EOPNOTSUPP, ENOTSUP, ENOSYS), and those that refuse this
// kind of lock (EINVAL).
bool keeps_no_locks(int error);

enum class FileLocks : std::uint8_t { Kept, NotKept };

// Whether the database's file system keeps both forms of record lock: the process's own, which
// SQLite takes, and the open file description's, which the instance lock takes. Tried on a byte
// that neither ever locks, so that a running program's locks are never in the way; creates the
// folder and the database file (0700, 0600) when missing. Only before this process opens the
// store: closing the probe's descriptor lets go of every record lock the process holds on the
// file.
records::Result<FileLocks> probe_file_locks(Store const& store);

} // namespace vensilor::store
