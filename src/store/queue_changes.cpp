#include "store/queue_changes.hpp"

#include <algorithm>
#include <map>
#include <string>

namespace vensilor::store {

std::shared_ptr<QueueChanges> QueueChanges::of(std::filesystem::path const& database)
{
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<QueueChanges>, std::less<>> journals;
    std::lock_guard const lock(mutex);
    auto& slot = journals[database.lexically_normal().string()];
    auto journal = slot.lock();
    if (!journal) {
        // A journal nobody holds is made afresh: its readers are gone, and so is what they kept.
        journal = std::make_shared<QueueChanges>();
        slot = journal;
        std::erase_if(journals, [](auto const& entry) { return entry.second.expired(); });
    }
    return journal;
}

QueueChanges::Since QueueChanges::since(std::optional<std::uint64_t> mark) const
{
    std::lock_guard const lock(m_mutex);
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

void QueueChanges::add(std::span<std::int64_t const> rows)
{
    if (rows.empty())
        return;
    std::lock_guard const lock(m_mutex);
    m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    if (m_rows.size() > most_rows) {
        std::size_t const dropped = m_rows.size() - most_rows / 2;
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropped));
        m_first += dropped;
    }
}

} // namespace vensilor::store
