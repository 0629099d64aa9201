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

#include "platform/answer_shape.hpp"

// The last answer sent to one page, so that the next one can travel as what changed since: a
// snapshot holds the account's whole upload history, and a change alters an item or two of it.
namespace vensilor::shell {

// What goes to the page for one answer.
struct RememberedAnswer {
    std::uint64_t serial = 0;          // the number the page keeps this answer under
    std::optional<std::uint64_t> base; // the answer `text` changes; none when `text` is the whole answer
    // The whole answer's JSON text; or, against `base`, its members in order, each as
    // [key, 0, value] or, for an array, [key, 1, runs, fresh]: runs of [0, start, count] take
    // the base's elements of that key, runs of [1, start, count] the fresh elements. Shared with
    // the memory, so that a whole answer of megabytes is not copied to be remembered. None for a
    // whole answer that came as its shape: its text is written only if it is asked for
    // (`whole_text`), as it goes in pieces (`cut_in_pieces`).
    std::shared_ptr<std::string const> text;
};

class AnswerMemory {
public:
    // `answer` is a result's JSON text; `held` is the serial of the answer the page holds, if any.
    // The answer goes as changes only against the one remembered here.
    RememberedAnswer remember(std::string answer, std::optional<std::uint64_t> held);
    // The same for a result that came as its shape: an element it shares with the answer
    // remembered is known unchanged without its text being read.
    RememberedAnswer remember(std::shared_ptr<platform::AnswerShape const> answer, std::optional<std::uint64_t> held);

    // The whole text of the answer remembered last.
    std::string whole_text() const;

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
    using Member = platform::AnswerShape::Member;

    RememberedAnswer keep(std::shared_ptr<platform::AnswerShape const> shape, std::shared_ptr<std::string const> text,
                          std::optional<std::uint64_t> held);
    std::string changes_from_remembered(platform::AnswerShape const& answer);
    std::unordered_map<std::string_view, std::size_t> const& elements_by_text(std::size_t member);
    std::unordered_map<platform::ShapedElement const*, std::size_t> const& elements_by_identity(std::size_t member);

    // None when the answer remembered is no object; `m_text` then holds it.
    std::shared_ptr<platform::AnswerShape const> m_shape;
    std::shared_ptr<std::string const> m_text;
    std::uint64_t m_serial = 0;
    // The highest stamp of the remembered answer's elements: one stamped higher is in none of them.
    std::uint64_t m_last_stamp = 0;
    // Built on demand over the remembered answer's arrays, by member index.
    std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::size_t>> m_by_text;
    std::unordered_map<std::size_t, std::unordered_map<platform::ShapedElement const*, std::size_t>> m_by_identity;
};

} // namespace vensilor::shell
