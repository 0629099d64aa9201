/*
 * Keeps the latest answer, a JSON object split into members and array elements, so that the next
 * one can be sent as changes against it. Text comes in through remember, is split by shape_of and
 * stored by keep, which first compares it with the stored shape if the caller still holds the
 * current serial. Array elements are matched by position, then by text or identity through two
 * lookup tables that are built on demand and dropped with each new answer. The stored answer can
 * also be read whole or cut into pieces of a limited size.
 */
#include "app/shell/answer_memory.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vensilor::shell {
namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// May return text.size(), so callers test the bound before they read the character.
std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// One past the closing quote of the string that opens at `at`; none when it never closes. A
// quote is the closing one when an even run of backslashes stands before it.
std::size_t skip_string(std::string_view text, std::size_t at)
{
    std::size_t from = at + 1;
    while (from < text.size()) {
        void const* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (!found)
            return none;
        std::size_t const quote = static_cast<std::size_t>(static_cast<char const*>(found) - text.data());
        // Counts back no further than the opening quote. One backslash escapes the quote and the
        // search goes on; two are an escaped backslash, and the quote closes the string.
        std::size_t backslashes = 0;
        while (quote - backslashes > at + 1 && text[quote - backslashes - 1] == '\\')
            ++backslashes;
        if (backslashes % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return none;
}

// One past the value that starts at `at`; none when it is cut short.
std::size_t skip_value(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return none;
    char const first = text[at];
    if (first == '"')
        return skip_string(text, at);
    if (first == '{' || first == '[') {
        // Both kinds of bracket share one depth, because only the end of the value is sought.
        // Strings are skipped whole so that brackets inside them do not count.
        int depth = 0;
        while (at < text.size()) {
            char const c = text[at];
            if (c == '"') {
                at = skip_string(text, at);
                if (at == none)
                    return none;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return none;
    }
    std::size_t const begin = at;
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_space(text[at]))
        ++at;
    // No character consumed means that a delimiter stood where a value was due. This is what
    // refuses "[1,]".
    return at == begin ? none : at;
}

// The members of a JSON object text, with the elements of those that are arrays; none when the
// text is not one object.
std::shared_ptr<platform::AnswerShape const> shape_of(std::string_view text)
{
    auto shape = std::make_shared<platform::AnswerShape>();
    auto& members = shape->members;
    auto const fail = std::shared_ptr<platform::AnswerShape const>();
    // Stamp 0 marks an element cut from text; changes_from_remembered looks such elements up by
    // text instead of by identity.
    auto const element = [](std::string_view json) {
        return std::make_shared<platform::ShapedElement const>(platform::ShapedElement{std::string(json), 0});
    };
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{')
        return fail;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}')
        return skip_space(text, at + 1) == text.size() ? shape : fail;
    while (at < text.size()) {
        platform::AnswerShape::Member member;
        if (text[at] != '"')
            return fail;
        std::size_t const key_end = skip_string(text, at);
        if (key_end == none)
            return fail;
        // The key keeps its quotes and escapes, so it can be compared and written out again as it
        // stands.
        member.key = std::string(text.substr(at, key_end - at));
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':')
            return fail;
        at = skip_space(text, at + 1);
        std::size_t const value_begin = at;
        if (at < text.size() && text[at] == '[') {
            member.is_array = true;
            at = skip_space(text, at + 1);
            if (at < text.size() && text[at] == ']') {
                ++at;
            } else {
                while (true) {
                    std::size_t const end = skip_value(text, at);
                    if (end == none)
                        return fail;
                    // Each element is copied without the space around it, so a change of layout
                    // between elements does not make them differ.
                    member.elements.push_back(element(text.substr(at, end - at)));
                    at = skip_space(text, end);
                    if (at < text.size() && text[at] == ',') {
                        at = skip_space(text, at + 1);
                        continue;
                    }
                    if (at < text.size() && text[at] == ']') {
                        ++at;
                        break;
                    }
                    return fail;
                }
            }
        } else {
            at = skip_value(text, at);
            if (at == none)
                return fail;
            member.value = std::string(text.substr(value_begin, at - value_begin));
        }
        members.push_back(std::move(member));
        at = skip_space(text, at);
        if (at < text.size() && text[at] == ',') {
            // The next round demands a quote, so a comma before the closing brace fails.
            at = skip_space(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}')
            return skip_space(text, at + 1) == text.size() ? shape : fail;
        return fail;
    }
    return fail;
}

// Writes a run as [source,start,count], where source 0 points into the remembered array and 1 into
// the new elements. An empty run writes nothing, which covers the state before the first element
// and an empty array.
void append_run(std::string& out, bool& first, int source, std::size_t start, std::size_t count)
{
    if (count == 0)
        return;
    if (!first)
        out += ',';
    first = false;
    out += '[';
    out += source == 0 ? '0' : '1';
    out += ',';
    out += std::to_string(start);
    out += ',';
    out += std::to_string(count);
    out += ']';
}

} // namespace

RememberedAnswer AnswerMemory::remember(std::string answer, std::optional<std::uint64_t> held)
{
    // The split must come before the text is moved away in the next statement. If the text is not
    // one object the shape is null, and the answer is kept and returned as text only.
    auto shape = shape_of(answer);
    return keep(std::move(shape), std::make_shared<std::string const>(std::move(answer)), held);
}

// No text is built for an answer that arrives already split. Unless changes can be sent, `text` is
// null in the result, and the content is read through whole_text or cut_in_pieces.
RememberedAnswer AnswerMemory::remember(std::shared_ptr<platform::AnswerShape const> answer,
                                        std::optional<std::uint64_t> held)
{
    return keep(std::move(answer), nullptr, held);
}

// Gives the answer the next serial and stores it in place of the one before. An answer with `base`
// set carries changes against that serial; otherwise `text` is the full text, if there is one.
RememberedAnswer AnswerMemory::keep(std::shared_ptr<platform::AnswerShape const> shape,
                                    std::shared_ptr<std::string const> text, std::optional<std::uint64_t> held)
{
    RememberedAnswer out;
    out.serial = m_serial + 1;
    // Changes are of use only to a holder of exactly the remembered answer, and they must be
    // computed before m_shape is replaced below.
    if (shape && m_shape && held && *held == m_serial) {
        out.base = m_serial;
        out.text = std::make_shared<std::string const>(changes_from_remembered(*shape));
    } else {
        out.text = text;
    }
    m_serial = out.serial;
    // The tables hold views and pointers into the elements of the old shape, so they may not
    // survive it.
    m_by_text.clear();
    m_by_identity.clear();
    m_shape = std::move(shape);
    m_text = std::move(text);
    m_last_stamp = m_shape ? m_shape->last_stamp : 0;
    return out;
}

std::string AnswerMemory::whole_text() const
{
    if (m_text)
        return *m_text;
    return m_shape ? m_shape->whole() : std::string();
}

// Passes the answer to `piece` as arrays of parts, each wrapped in `before` and `after`. A part is
// [key,0,value] for a plain member, [key,1,[elements]] for the start of an array and
// [key,2,[elements]] for its continuation. The buffer is reused, so the callback must copy what it
// wants to keep. Returns the number of pieces, or none when the remembered answer has no shape.
std::optional<std::size_t> AnswerMemory::cut_in_pieces(std::size_t budget, std::string& buffer, std::string_view before,
                                                       std::string_view after,
                                                       std::function<void(std::string const&)> const& piece) const
{
    if (!m_shape)
        return std::nullopt;
    std::size_t count = 0;
    bool first_part = true;
    auto const begin_piece = [&] {
        buffer.assign(before);
        buffer += '[';
        first_part = true;
    };
    auto const end_piece = [&] {
        buffer += ']';
        buffer += after;
        piece(buffer);
        ++count;
        begin_piece();
    };
    auto const begin_part = [&](std::string_view key, char kind) {
        if (!first_part)
            buffer += ',';
        first_part = false;
        buffer += '[';
        buffer += key;
        buffer += ',';
        buffer += kind;
        buffer += ',';
    };
    // What a part adds around its key and value, and what ends a piece: the budget holds them too.
    std::size_t const part_frame = 10;
    // The 3 stands for "]]" that closes an array part and "]" that closes the piece. The frame of
    // 10 covers the longest case, an array part with its leading comma: ",[" then ",1,[" and "]]"
    // make 8.
    std::size_t const piece_end = 3 + after.size();
    // Only a piece that holds something is cut short: a value larger than the budget goes alone.
    auto const full
        = [&](std::size_t adding) { return !first_part && buffer.size() + adding + part_frame + piece_end > budget; };
    begin_piece();
    for (Member const& member : m_shape->members) {
        std::string_view const key = member.key;
        if (!member.is_array) {
            if (full(key.size() + member.value.size()))
                end_piece();
            begin_part(key, '0');
            buffer += member.value;
            buffer += ']';
            continue;
        }
        // Only the first element has to fit with the key, since the rest of the array can continue
        // in later pieces.
        if (full(key.size() + (member.elements.empty() ? 0 : member.elements.front()->json.size())))
            end_piece();
        begin_part(key, '1');
        buffer += '[';
        bool first_element = true;
        for (auto const& element : member.elements) {
            std::string_view const value = element->json;
            // The 1 is the comma. The first element of a part is written without this test, so an
            // element larger than the budget still goes out and the loop moves on.
            if (!first_element && buffer.size() + 1 + value.size() + piece_end > budget) {
                buffer += "]]";
                end_piece();
                begin_part(key, '2');
                buffer += '[';
                first_element = true;
            }
            if (!first_element)
                buffer += ',';
            first_element = false;
            buffer += value;
        }
        buffer += "]]";
    }
    // Sends the last piece even if it holds no part, so an empty object gives one piece. The
    // buffer is left with the start of a further piece that is not sent.
    end_piece();
    return count;
}

// Built at the first lookup for a member and reused until the next answer. Of several elements
// with equal text the first index is kept, and any of them would do. The keys are views into the
// remembered elements.
std::unordered_map<std::string_view, std::size_t> const& AnswerMemory::elements_by_text(std::size_t member)
{
    auto [found, added] = m_by_text.try_emplace(member);
    if (added) {
        auto const& elements = m_shape->members[member].elements;
        found->second.reserve(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            found->second.try_emplace(elements[i]->json, i);
    }
    return found->second;
}

// The same table keyed by the element object, which spares hashing long texts when elements are
// shared between answers.
std::unordered_map<platform::ShapedElement const*, std::size_t> const&
AnswerMemory::elements_by_identity(std::size_t member)
{
    auto [found, added] = m_by_identity.try_emplace(member);
    if (added) {
        auto const& elements = m_shape->members[member].elements;
        found->second.reserve(elements.size());
        for (std::size_t i = 0; i < elements.size(); ++i)
            found->second.try_emplace(elements[i].get(), i);
    }
    return found->second;
}

// Writes one entry for each member of the new answer, in its order; a member that is gone is
// simply not listed. Plain members are repeated in full as [key,0,value]. Arrays become
// [key,1,[runs],[new elements]]: from [A,B,C] to [A,X,C] the runs are [0,0,1],[1,0,1],[0,2,1] and
// the new elements are [X].
std::string AnswerMemory::changes_from_remembered(platform::AnswerShape const& answer)
{
    std::string out = "[";
    for (std::size_t m = 0; m < answer.members.size(); ++m) {
        Member const& member = answer.members[m];
        if (m > 0)
            out += ',';
        out += '[';
        out += member.key;
        std::optional<std::size_t> earlier_index;
        for (std::size_t i = 0; i < m_shape->members.size(); ++i)
            if (m_shape->members[i].is_array && m_shape->members[i].key == member.key)
                earlier_index = i;
        // Without an earlier array under the same key there is nothing to refer to, so an array is
        // written whole as well.
        if (!member.is_array || !earlier_index) {
            out += ",0,";
            if (member.is_array) {
                out += '[';
                for (auto const& element : member.elements) {
                    // The loop variable is a reference into the vector, so its address tells the
                    // first element apart even if the same element occurs twice.
                    if (&element != &member.elements.front())
                        out += ',';
                    out += element->json;
                }
                out += ']';
            } else {
                out += member.value;
            }
            out += ']';
            continue;
        }
        auto const& earlier = m_shape->members[*earlier_index].elements;
        // Runs of unchanged elements, found where the last one left off before looking anywhere
        // else: an item that changed in place leaves the ones after it where they were. An
        // element shared with the answer before is the same without a look at its text; one
        // written since that answer is in none of its elements.
        std::string runs;
        bool first_run = true;
        std::vector<std::string_view> fresh;
        int run_source = -1;
        std::size_t run_start = 0;
        std::size_t run_count = 0;
        std::size_t next = 0;
        for (auto const& element : member.elements) {
            std::optional<std::size_t> same;
            if (next < earlier.size() && (earlier[next] == element || earlier[next]->json == element->json)) {
                same = next;
            } else if (element->stamp == 0) {
                // This finds an unstamped element that has moved, at any position in the earlier
                // array.
                auto const& lookup = elements_by_text(*earlier_index);
                if (auto const found = lookup.find(element->json); found != lookup.end())
                    same = found->second;
            } else if (element->stamp <= m_last_stamp) {
                // A different object with the same text is not found here and is sent as new,
                // which costs space but gives the same result.
                auto const& lookup = elements_by_identity(*earlier_index);
                if (auto const found = lookup.find(element.get()); found != lookup.end())
                    same = found->second;
            }
            int const source = same ? 0 : 1;
            // For a new element this is the index it is about to get in `fresh`, so it must be
            // read before the push below.
            std::size_t const position = same ? *same : fresh.size();
            // A run grows only while the source stays the same and the positions follow each
            // other; otherwise the run so far is written and a new one starts.
            if (source != run_source || position != run_start + run_count) {
                append_run(runs, first_run, run_source, run_start, run_count);
                run_source = source;
                run_start = position;
                run_count = 0;
            }
            ++run_count;
            if (!same)
                fresh.push_back(element->json);
            // Moves on by one after a new element too, as if it had replaced the old one. After an
            // insertion, [A,B] to [X,A,B], A is not at index 1 and is looked up, and from there B
            // matches in place again.
            next = (same ? *same : next) + 1;
        }
        // The last run is still open when the loop ends.
        append_run(runs, first_run, run_source, run_start, run_count);
        out += ",1,[";
        out += runs;
        out += "],[";
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            if (i > 0)
                out += ',';
            out += fresh[i];
        }
        out += "]]";
    }
    out += ']';
    return out;
}

} // namespace vensilor::shell
