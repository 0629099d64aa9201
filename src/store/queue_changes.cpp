#include "store/queue_changes.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>

namespace vensilor::store {

namespace {

std::mutex journals_mutex;
std::map<std::string, std::weak_ptr<QueueChanges>, std::less<>> journals;

} // namespace

std::shared_ptr<QueueChanges> QueueChanges::of(std::filesystem::path const& database)
{
    std::lock_guard const lock(journals_mutex);
    auto const name = database.lexically_normal().string();
    auto& slot = journals[name];
    auto journal = slot.lock();
    if (!journal) {
        // A journal nobody holds is made afresh: its readers are gone, and so is what they kept.
        journal = std::make_shared<QueueChanges>(name);
        slot = journal;
        std::erase_if(journals, [](auto const& entry) { return entry.second.expired(); });
    }
    return journal;
}

std::shared_ptr<QueueChanges> QueueChanges::held(std::filesystem::path const& database)
{
    std::lock_guard const lock(journals_mutex);
    auto const found = journals.find(database.lexically_normal().string());
    return found == journals.end() ? nullptr : found->second.lock();
}

QueueChanges::QueueChanges(std::filesystem::path database)
    : m_database(std::move(database))
{
}

QueueChanges::~QueueChanges() { close_watch(); }

QueueChanges::Since QueueChanges::since(std::optional<std::uint64_t> mark)
{
    std::lock_guard const lock(m_mutex);
    take(look());
    Since out;
    out.mark = m_first + m_rows.size();
    if (!mark || *mark < m_first || *mark > out.mark)
        return out;
    std::vector<std::int64_t> rows(m_rows.begin() + static_cast<std::ptrdiff_t>(*mark - m_first), m_rows.end());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    out.rows = std::move(rows);
    return out;
}

QueueChanges::UnderWay QueueChanges::committing(Wrote wrote)
{
    // Nobody can commit while the write lock is held: whatever changed the file since the last
    // look was not the program's, or was a commit of the program's still under way.
    std::lock_guard const lock(m_mutex);
    take(look());
    // Only a commit that writes pages reaches the log's hook, and only while the file keeps a log.
    if (wrote == Wrote::nothing || !m_logged)
        return UnderWay::no;
    ++m_under_way;
    return UnderWay::yes;
}

void QueueChanges::committed(std::span<std::int64_t const> rows, UnderWay was)
{
    std::lock_guard const lock(m_mutex);
    add_rows(rows);
    (void)look();
    m_logged = true;
    if (was == UnderWay::yes)
        end_under_way();
}

void QueueChanges::settled()
{
    // Its commit changed nothing that was told: whatever moved while it was under way, and was
    // taken for it, was another writer's.
    std::lock_guard const lock(m_mutex);
    end_under_way();
    drop_rows();
}

void QueueChanges::end_under_way()
{
    if (m_under_way > 0)
        --m_under_way;
}

QueueChanges::Emptying QueueChanges::emptying()
{
    std::lock_guard const lock(m_mutex);
    take(look());
    ++m_under_way;
    return {m_credited};
}

void QueueChanges::emptied(Emptying emptying, Log log)
{
    std::lock_guard const lock(m_mutex);
    if (log == Log::emptied)
        (void)look();
    else if (m_credited != emptying.credited)
        drop_rows();
    end_under_way();
}

void QueueChanges::take(Look seen)
{
    if (seen == Look::unknown || (seen == Look::moved && m_under_way == 0))
        drop_rows();
    else if (seen == Look::moved)
        ++m_credited;
}

void QueueChanges::add(std::span<std::int64_t const> rows)
{
    std::lock_guard const lock(m_mutex);
    add_rows(rows);
}

void QueueChanges::add_rows(std::span<std::int64_t const> rows)
{
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    if (m_rows.size() > most_rows) {
        std::size_t const dropped = m_rows.size() - most_rows / 2;
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_first += dropped;
    }
}

void QueueChanges::drop_rows()
{
    // One past the end: every mark handed out so far is then behind.
    m_first += m_rows.size() + 1;
    m_rows.clear();
    // The change may have been a file that keeps no log.
    m_logged = false;
}

QueueChanges::Look QueueChanges::look()
{
    // A file put in the place of the one watched is unknown; so is any failure to look.
    struct stat file { };
    std::pair<std::uint64_t, std::uint64_t> identity{};
    if (::stat(m_database.c_str(), &file) == 0)
        identity = {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
    if (m_watch && identity != m_watched_file)
        close_watch();
    bool const fresh = !m_watch;
    if (fresh) {
        m_watched_file = identity;
        int const flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(m_database.c_str(), &m_watch, flags, nullptr) != SQLITE_OK
            || sqlite3_db_config(m_watch, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK
            || sqlite3_prepare_v2(m_watch, "PRAGMA data_version", -1, &m_data_version, nullptr) != SQLITE_OK) {
            close_watch();
            return Look::unknown;
        }
    }
    int const stepped = sqlite3_step(m_data_version);
    std::int64_t const version = stepped == SQLITE_ROW ? sqlite3_column_int64(m_data_version, 0) : 0;
    sqlite3_reset(m_data_version);
    if (stepped != SQLITE_ROW) {
        close_watch();
        return Look::unknown;
    }
    bool const moved = version != m_seen_version;
    m_seen_version = version;
    return fresh ? Look::unknown : moved ? Look::moved : Look::same;
}

void QueueChanges::close_watch()
{
    sqlite3_finalize(m_data_version);
    m_data_version = nullptr;
    // A handle that failed to open is closed too.
    sqlite3_close_v2(m_watch);
    m_watch = nullptr;
}

} // namespace vensilor::store
