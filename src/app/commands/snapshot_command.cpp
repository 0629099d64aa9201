/*
 * Builds the page's whole state as a shaped JSON answer, whose members are converted one by one
 * and collected under their keys. The account is read first and decides the rest: with one,
 * settings, queue, edits and files to file come from the store; without one, the same members
 * carry the values of a fresh record. Store failures return at once, while conversion failures
 * wait until the answer is finished. The command owns one queue object that lives across calls, so
 * its items can be reused.
 */
#include "app/commands/snapshot_command.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "app/credentials/account_key.hpp"
#include "app/updates/updater.hpp"
#include "app/watch/files_to_file.hpp"
#include "records/snapshot.hpp"
#include "store/edits_table.hpp"
#include "store/settings_table.hpp"

namespace vensilor::commands {

namespace {

using platform::AnswerShape;

// A copy of the account; the lock is released before the store is read.
records::Result<std::optional<records::Account>> signed_in_account(core::AppState& state)
{
    auto const guard = state.signed_in.read();
    // The value behind a poisoned guard is not used; the page gets an error, not a signed-out
    // state.
    if (guard.poisoned())
        return records::AppError::invalid(sign_in_again);
    return *guard;
}

// Members in the order of the Snapshot record's own writer, which the tests hold it to. A
// writer's failure is kept for the end: a failure of the store that comes after it answers first.
class ShapeWriter {
public:
    template <typename T>
    void value(std::string key, T const& value)
    {
        auto& member = add(std::move(key));
        if (auto text = records::to_json(value))
            member.value = std::move(text).value();
        else
            keep(std::move(text).error());
    }

    template <typename T>
    void array(std::string key, std::vector<T> const& values)
    {
        auto& member = add(std::move(key));
        member.is_array = true;
        member.elements.reserve(values.size());
        // A failed element does not stop the loop, but the kept failure makes finish drop the
        // whole shape, so a shortened array never reaches the page.
        for (auto const& value : values) {
            if (auto text = records::to_json(value))
                member.elements.push_back(std::make_shared<platform::ShapedElement const>(
                    platform::ShapedElement{std::move(text).value(), 0}));
            else
                keep(std::move(text).error());
        }
    }

    // Takes elements that are already written and shared, so nothing is converted here. The stamp
    // belongs to the whole shape, so a second call would replace the first one's stamp.
    void elements(std::string key, std::vector<platform::ElementRef> elements, std::uint64_t last_stamp)
    {
        auto& member = add(std::move(key));
        member.is_array = true;
        member.elements = std::move(elements);
        m_shape.last_stamp = last_stamp;
    }

    // Moves the shape or the failure out, so it can be called only on an expiring writer, which
    // must not be used afterwards.
    shell::ShapedJson finish() &&
    {
        if (m_failure)
            return {std::move(*m_failure)};
        return {std::make_shared<AnswerShape const>(std::move(m_shape))};
    }

private:
    // The returned reference points into the growing member list. Treat it as valid only until the
    // next add; each caller fills its member before another is added.
    AnswerShape::Member& add(std::string key)
    {
        auto& member = m_shape.members.emplace_back();
        member.key.reserve(key.size() + 2);
        // The key is stored with its quotes, so the 5 characters of queue become 7. Nothing is
        // escaped, so a key must not contain quotes, backslashes or control characters.
        member.key.append(1, '"').append(key).append(1, '"');
        return member;
    }

    void keep(records::AppError error)
    {
        // Only the first failure is kept; later ones are dropped.
        if (!m_failure)
            m_failure = std::move(error);
    }

    AnswerShape m_shape;
    std::optional<records::AppError> m_failure;
};

records::Result<void> write_account_state(ShapeWriter& writer, store::Store const& store,
                                          records::Account const& account, WrittenQueue& queue)
{
    std::string const key = credentials::account_key(account);
    VENSILOR_TRY_ASSIGN(auto settings, store::load_settings(store, store::settings_key(key)));
    writer.value("settings", settings.value_or(records::Settings{}));
    VENSILOR_TRY_ASSIGN(auto items, queue.elements(store, key));
    // The stamp is read after queue.elements has returned, so whatever that call stamped is
    // already counted in it.
    writer.elements("queue", std::move(items), stamps_so_far());
    VENSILOR_TRY_ASSIGN(auto const edits, store::list_edits(store, key));
    writer.array("edits", edits);
    VENSILOR_TRY_ASSIGN(auto const to_file, watch::list_files_to_file(store, key));
    writer.array("to_file", to_file);
    return {};
}

} // namespace

records::Result<shell::ShapedJson> write_snapshot(core::App const& app, core::AppState& state, WrittenQueue& queue)
{
    VENSILOR_TRY_ASSIGN(auto const account, signed_in_account(state));
    ShapeWriter writer;
    writer.value("account", account);
    if (account) {
        VENSILOR_TRY(write_account_state(writer, state.store, *account, queue));
    } else {
        // A default record supplies the values, so the page finds the same keys whether or not an
        // account is signed in.
        records::Snapshot const signed_out;
        writer.value("settings", signed_out.settings);
        writer.array("queue", signed_out.queue);
        writer.array("edits", signed_out.edits);
        writer.array("to_file", signed_out.to_file);
    }
    writer.value("version", app.info().version);
    writer.value("update", updates::ready_update_version(app));
    return std::move(writer).finish();
}

shell::Command snapshot_command()
{
    // One queue kept for the program's page, whichever call comes.
    return shell::make_command("snapshot", {}, shell::arguments(),
                               [queue = std::make_shared<WrittenQueue>()](core::App const& app, core::AppState& state) {
                                   return write_snapshot(app, state, *queue);
                               });
}

} // namespace vensilor::commands
