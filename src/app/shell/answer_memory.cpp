#include "app/shell/answer_memory.hpp"

#include <cstring>
#include <utility>

namespace vensilor::shell {
namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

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
    return at == begin ? none : at;
}

// The members of a JSON object text, with the elements of those that are arrays; false when the
// text is not one object.
template <typename Member, typename Span>
bool split_members(std::string_view text, std::vector<Member>& members)
{
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{')
        return false;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}')
        return skip_space(text, at + 1) == text.size();
    while (at < text.size()) {
        Member member;
        if (text[at] != '"')
            return false;
        std::size_t const key_end = skip_string(text, at);
        if (key_end == none)
            return false;
        member.key = Span{at, key_end};
        at = skip_space(text, key_end);
        if (at >= text.size() || text[at] != ':')
            return false;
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
                        return false;
                    member.elements.push_back(Span{at, end});
                    at = skip_space(text, end);
                    if (at < text.size() && text[at] == ',') {
                        at = skip_space(text, at + 1);
                        continue;
                    }
                    if (at < text.size() && text[at] == ']') {
                        ++at;
                        break;
                    }
                    return false;
                }
            }
        } else {
            at = skip_value(text, at);
            if (at == none)
                return false;
        }
        member.value = Span{value_begin, at};
        members.push_back(std::move(member));
        at = skip_space(text, at);
        if (at < text.size() && text[at] == ',') {
            at = skip_space(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '}')
            return skip_space(text, at + 1) == text.size();
        return false;
    }
    return false;
}

std::string_view slice(std::string_view text, std::size_t begin, std::size_t end)
{
    return text.substr(begin, end - begin);
}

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
    std::vector<Member> members;
    bool const structured = split_members<Member, Span>(answer, members);
    RememberedAnswer out;
    out.serial = m_serial + 1;
    auto whole = std::make_shared<std::string const>(std::move(answer));
    if (structured && m_structured && held && *held == m_serial) {
        out.base = m_serial;
        out.text = std::make_shared<std::string const>(changes_from_remembered(*whole, members));
    } else {
        out.text = whole;
    }
    m_serial = out.serial;
    m_lookup.clear();
    m_text = std::move(whole);
    m_members = std::move(members);
    m_structured = structured;
    return out;
}

std::optional<std::size_t> AnswerMemory::cut_in_pieces(std::size_t budget, std::string& buffer, std::string_view before,
                                                       std::string_view after,
                                                       std::function<void(std::string const&)> const& piece) const
{
    if (!m_structured || !m_text)
        return std::nullopt;
    std::string_view const text = *m_text;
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
    std::size_t const piece_end = 3 + after.size();
    // Only a piece that holds something is cut short: a value larger than the budget goes alone.
    auto const full
        = [&](std::size_t adding) { return !first_part && buffer.size() + adding + part_frame + piece_end > budget; };
    begin_piece();
    for (Member const& member : m_members) {
        std::string_view const key = slice(text, member.key.begin, member.key.end);
        if (!member.is_array) {
            std::string_view const value = slice(text, member.value.begin, member.value.end);
            if (full(key.size() + value.size()))
                end_piece();
            begin_part(key, '0');
            buffer += value;
            buffer += ']';
            continue;
        }
        if (full(key.size()
                 + (member.elements.empty() ? 0 : member.elements.front().end - member.elements.front().begin)))
            end_piece();
        begin_part(key, '1');
        buffer += '[';
        bool first_element = true;
        for (Span const& element : member.elements) {
            std::string_view const value = slice(text, element.begin, element.end);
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
    end_piece();
    return count;
}

std::unordered_map<std::string_view, std::size_t> const& AnswerMemory::elements_by_text(Member const& member)
{
    auto const index = static_cast<std::size_t>(&member - m_members.data());
    auto [found, added] = m_lookup.try_emplace(index);
    if (added) {
        found->second.reserve(member.elements.size());
        for (std::size_t i = 0; i < member.elements.size(); ++i)
            found->second.try_emplace(slice(*m_text, member.elements[i].begin, member.elements[i].end), i);
    }
    return found->second;
}

std::string AnswerMemory::changes_from_remembered(std::string const& answer, std::vector<Member> const& members)
{
    std::string_view const text = answer;
    std::string_view const before = *m_text;
    std::string out = "[";
    for (std::size_t m = 0; m < members.size(); ++m) {
        Member const& member = members[m];
        std::string_view const key = slice(text, member.key.begin, member.key.end);
        if (m > 0)
            out += ',';
        out += '[';
        out += key;
        Member const* earlier = nullptr;
        for (auto const& candidate : m_members)
            if (candidate.is_array && slice(before, candidate.key.begin, candidate.key.end) == key)
                earlier = &candidate;
        if (!member.is_array || !earlier) {
            out += ",0,";
            out += slice(text, member.value.begin, member.value.end);
            out += ']';
            continue;
        }
        // Runs of unchanged elements, found where the last one left off before looking anywhere
        // else: an item that changed in place leaves the ones after it where they were.
        std::unordered_map<std::string_view, std::size_t> const* lookup = nullptr;
        std::string runs;
        bool first_run = true;
        std::vector<std::string_view> fresh;
        int run_source = -1;
        std::size_t run_start = 0;
        std::size_t run_count = 0;
        std::size_t next = 0;
        for (auto const& element : member.elements) {
            std::string_view const now = slice(text, element.begin, element.end);
            std::optional<std::size_t> same;
            if (next < earlier->elements.size()
                && slice(before, earlier->elements[next].begin, earlier->elements[next].end) == now) {
                same = next;
            } else {
                if (!lookup)
                    lookup = &elements_by_text(*earlier);
                if (auto const found = lookup->find(now); found != lookup->end())
                    same = found->second;
            }
            int const source = same ? 0 : 1;
            std::size_t const position = same ? *same : fresh.size();
            if (source != run_source || position != run_start + run_count) {
                append_run(runs, first_run, run_source, run_start, run_count);
                run_source = source;
                run_start = position;
                run_count = 0;
            }
            ++run_count;
            if (!same)
                fresh.push_back(now);
            next = (same ? *same : next) + 1;
        }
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
