#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vensilor::platform {

// One element of an array answer, written once and shared by every answer that holds it.
// `stamp` orders the elements a writer made: one made after an answer was sent can be in no
// earlier answer. 0 for an element written for one answer alone, known only by its text.
struct ShapedElement {
    std::string json;
    std::uint64_t stamp = 0;
};

using ElementRef = std::shared_ptr<ShapedElement const>;

// A JSON object answer kept as its members, so that the page's side of the bridge can tell an
// unchanged element by its identity, without reading megabytes of text at every answer.
struct AnswerShape {
    struct Member {
        std::string key;   // JSON text, with its quotes
        std::string value; // JSON text; empty for an array member
        bool is_array = false;
        std::vector<ElementRef> elements;
    };
    std::vector<Member> members;
    // No element of the answer is stamped higher.
    std::uint64_t last_stamp = 0;

    // The compact JSON text of the whole object, as one writer would have written it.
    std::string whole() const
    {
        std::size_t size = 2;
        for (auto const& member : members) {
            size += member.key.size() + member.value.size() + 4;
            for (auto const& element : member.elements)
                size += element->json.size() + 1;
        }
        std::string text;
        text.reserve(size);
        text += '{';
        for (auto const& member : members) {
            if (&member != &members.front())
                text += ',';
            text += member.key;
            text += ':';
            if (!member.is_array) {
                text += member.value;
                continue;
            }
            text += '[';
            for (auto const& element : member.elements) {
                if (&element != &member.elements.front())
                    text += ',';
                text += element->json;
            }
            text += ']';
        }
        text += '}';
        return text;
    }
};

} // namespace vensilor::platform
