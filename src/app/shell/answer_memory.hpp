#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The last answer sent to one page, so that the next one can travel as what changed since: a
// snapshot holds the account's whole upload history, and a change alters an item or two of it.
// Every answer is still read afresh and written whole; only its road into the page is shorter.
namespace vensilor::shell {

// What goes to the page for one answer.
struct RememberedAnswer {
    std::uint64_t serial = 0;          // the number the page keeps this answer under
    std::optional<std::uint64_t> base; // the answer `text` changes; none when `text` is the whole answer
    // The whole answer's JSON text; or, against `base`, its members in order, each as
    // [key, 0, value] or, for an array, [key, 1, runs, fresh]: runs of [0, start, count] take
    // the base's elements of that key, runs of [1, start, count] the fresh elements. Shared with
    // the memory, so that a whole answer of megabytes is not copied to be remembered.
    std::shared_ptr<std::string const> text;
};

class AnswerMemory {
public:
    // `answer` is a result's JSON text; `held` is the serial of the answer the page holds, if any.
    // The answer goes as changes only against the one remembered here.
    RememberedAnswer remember(std::string answer, std::optional<std::uint64_t> held);

    // The answer remembered last, when it is one object, cut at its members and at its arrays'
    // elements into pieces of about `budget` bytes. Each piece is written into `buffer` as
    // `before`, a JSON array of parts in order, and `after`, and handed to `piece`: [key, 0, value]
    // sets a member, [key, 1, elements] sets an array member to those elements, [key, 2, elements]
    // adds elements to the array the part before it began. Gives how many pieces there were; none
    // when the answer is no object.
    std::optional<std::size_t> cut_in_pieces(std::size_t budget, std::string& buffer, std::string_view before,
                                             std::string_view after,
                                             std::function<void(std::string const&)> const& piece) const;

private:
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    struct Member {
        Span key; // with its quotes, as written
        Span value;
        bool is_array = false;
        std::vector<Span> elements;
    };

    std::string changes_from_remembered(std::string const& answer, std::vector<Member> const& members);
    std::unordered_map<std::string_view, std::size_t> const& elements_by_text(Member const& member);

    std::shared_ptr<std::string const> m_text;
    std::vector<Member> m_members;
    bool m_structured = false;
    std::uint64_t m_serial = 0;
    // Built on demand over the remembered answer's arrays, by member index.
    std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::size_t>> m_lookup;
};

} // namespace vensilor::shell
