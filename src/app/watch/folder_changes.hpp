#pragma once

#include <vector>

#include <sys/types.h>

#include "records/watched.hpp"

// Whether watched folders can have changed since they were last listed, from the kernel's change
// notices (inotify). Each notice about an entry of a folder (created, removed, renamed, written,
// its times or size changed) marks the folder. A folder it cannot vouch for counts as changed: no
// notice watch could be set, it lies on a file system that other computers may write to (whose
// changes raise no notice here), it was replaced or its link now leads elsewhere, or notices were
// lost.
namespace vensilor::watch {

class FolderChanges {
public:
    FolderChanges();
    FolderChanges(FolderChanges const&) = delete;
    FolderChanges& operator=(FolderChanges const&) = delete;
    ~FolderChanges();

    // True when these are the folders of the last `listing` and none of them can have changed since.
    bool unchanged(std::vector<records::WatchedFolder> const& folders);

    // Before the folders are listed: watches each from now on.
    void listing(std::vector<records::WatchedFolder> const& folders);

private:
    struct Watched {
        int wd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        bool changed = true;
    };

    void drain();
    void reset();

    int m_fd = -1;
    std::vector<records::WatchedFolder> m_folders;
    std::vector<Watched> m_watched;
    bool m_lost = true;
};

} // namespace vensilor::watch
