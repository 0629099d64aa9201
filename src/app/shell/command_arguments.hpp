#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/destination.hpp"
#include "records/json_reader.hpp"

// The kinds of the page's command arguments. Each argument is one member of the call's arguments
// object, read by the strict reader of records: a string is a string, an integer is written as
// one, and a member given twice is refused. Members that no argument names are skipped.
namespace vensilor::shell {

// What an absent member means.
enum class Absence : std::uint8_t {
    Refused, // the call is refused
    None,    // the body gets none (null means none as well)
};

// The kind's name as the contract with the page names it, held in the type.
template <std::size_t N>
struct KindName {
    constexpr KindName(char const (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

template <typename V, Absence A, KindName Name>
struct ArgumentKind {
    using Value = V;
    static constexpr Absence absence = A;
    static constexpr std::string_view name{Name.chars, sizeof(Name.chars) - 1};

    std::string_view key;
};

namespace arg {
using Text = ArgumentKind<std::string, Absence::Refused, "text">;
using OptionalText = ArgumentKind<std::optional<std::string>, Absence::None, "optional text">;
// Taken as a local path with no check here; what uses it checks it.
using Path = ArgumentKind<std::filesystem::path, Absence::Refused, "path">;
using OptionalPath = ArgumentKind<std::optional<std::filesystem::path>, Absence::None, "optional path">;
using PathList = ArgumentKind<std::vector<std::filesystem::path>, Absence::Refused, "path list">;
using Boolean = ArgumentKind<bool, Absence::Refused, "boolean">;
using PageNumber = ArgumentKind<std::uint32_t, Absence::Refused, "page number">;
using Destination = ArgumentKind<records::Destination, Absence::Refused, "Destination">;
} // namespace arg

// Where the member `key` stands in the arguments text.
enum class MemberSearch : std::uint8_t {
    Found,   // the reader stands at its value
    Absent,  // the object has no such member
    Refused, // the text is no JSON object; `reason` says why
};

MemberSearch find_member(records::JsonReader& reader, std::string_view key, std::string& reason);

// After the member's value: the rest of the object must not name `key` again.
bool member_not_repeated(records::JsonReader& reader, std::string_view key, std::string& reason);

// Reads the member of `kind` out of the arguments text. On a refusal `reason` holds the reader's
// text, which names types and positions but never repeats the page's own text.
template <typename Kind>
bool read_argument(std::string_view arguments, Kind const& kind, typename Kind::Value& out, std::string& reason)
{
    records::JsonReader reader(arguments);
    switch (find_member(reader, kind.key, reason)) {
    case MemberSearch::Refused:
        return false;
    case MemberSearch::Absent:
        if constexpr (Kind::absence == Absence::None) {
            out = {};
            return true;
        } else {
            reason = "missing field `" + std::string(kind.key) + "`";
            return false;
        }
    case MemberSearch::Found:
        break;
    }
    if (!records::read_record(reader, out)) {
        reason = reader.error().message;
        return false;
    }
    return member_not_repeated(reader, kind.key, reason);
}

// The one text of a refused argument: it names the command, the key and the reason.
std::string argument_refusal(std::string_view command, std::string_view key, std::string_view reason);

} // namespace vensilor::shell
