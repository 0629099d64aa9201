#include "app/editing/edit_outcomes.hpp"

#include "store/edits_table.hpp"

namespace vensilor::editing {

namespace {

enum class Reached : std::uint8_t { NotRead, OtherItem, Changed };

// Ends the locked cycle without a write; never reaches a caller.
constexpr char const left_alone[] = "The session names another save";

} // namespace

records::Result<void> mark_edit_saving(store::Store const& store, std::string_view account_key,
                                       records::QueueItem const& item)
{
    if (!item.version_of)
        return {};
    Reached reached = Reached::NotRead;
    auto saved = store::modify_edit(store, account_key, item.version_of->edit_id,
                                    [&](records::EditSession& session) -> records::Result<void> {
                                        if (session.pending_item != item.id) {
                                            reached = Reached::OtherItem;
                                            return records::AppError::invalid(left_alone);
                                        }
                                        reached = Reached::Changed;
                                        session.state = records::EditSessionState::Saving;
                                        return {};
                                    });
    if (saved || reached != Reached::Changed)
        return {};
    return std::move(saved).error();
}

} // namespace vensilor::editing
