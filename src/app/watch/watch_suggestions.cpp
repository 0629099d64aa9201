/*
 * Works out which folders to offer for watching and edits lists of them. The year folder comes
 * from listing the root and ranking subfolder names by the year tax_year_of reads from them; the
 * print folder is added without looking at the disk. Only then are the watched ones dropped, so
 * one filter covers both.
 */
#include "app/watch/watch_suggestions.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "app/core/path_equality.hpp"

namespace vensilor::watch {

std::optional<std::filesystem::path> tax_program_pdf_root() { return std::nullopt; }

std::optional<std::uint32_t> tax_year_of(std::string_view name)
{
    if (!name.starts_with("TY") || name.size() == 2)
        return std::nullopt;
    std::string_view digits = name.substr(2);
    // from_chars takes no plus sign, so one is cut off here; a second, as in "TY++24", fails the
    // digit test below.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still be too large: "TY4294967296" is out of range and gives no year.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    // Only values up to 99 move into this century, so the sum cannot overflow.
    return value > 99 ? value : 2000 + value;
}

namespace {

// The newest year folder of the root; among equal years the one listed last.
std::optional<std::filesystem::path> newest_year_folder(std::filesystem::path const& root)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    if (error)
        return std::nullopt;
    std::optional<std::pair<std::uint32_t, std::filesystem::path>> best;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        // A listing that breaks off keeps the best year found so far.
        if (error)
            break;
        std::error_code kind_error;
        // A link to a folder counts as one; an entry whose kind cannot be read is skipped.
        if (!it->is_directory(kind_error))
            continue;
        auto const year = tax_year_of(it->path().filename().native());
        // "TY24" and "TY2024" both read as 2024, and the listing has no set order, so either may
        // win.
        if (year && (!best || *year >= best->first))
            best.emplace(*year, it->path());
    }
    if (!best)
        return std::nullopt;
    return best->second;
}

} // namespace

std::vector<records::WatchSuggestion> suggest_watch_folders(std::filesystem::path const& documents,
                                                            std::optional<std::filesystem::path> const& root,
                                                            std::vector<records::WatchedFolder> const& watched)
{
    std::vector<records::WatchSuggestion> suggestions;
    if (root) {
        if (auto folder = newest_year_folder(*root)) {
            std::string const name = folder->filename().string();
            suggestions.push_back({.path = *root / name, .label = "ProSeries PDFs (" + name + ")"});
        }
    }
    suggestions.push_back({.path = documents / vensilor_print_folder, .label = vensilor_print_folder});
    drop_watched_suggestions(suggestions, watched);
    return suggestions;
}

void drop_watched_suggestions(std::vector<records::WatchSuggestion>& suggestions,
                              std::vector<records::WatchedFolder> const& watched)
{
    std::erase_if(suggestions, [&](records::WatchSuggestion const& suggestion) {
        return std::any_of(watched.begin(), watched.end(), [&](records::WatchedFolder const& folder) {
            return core::same_path(folder.path, suggestion.path);
        });
    });
}

void remove_watched_folder_entry(std::vector<records::WatchedFolder>& folders, std::filesystem::path const& path)
{
    // More than one entry can go, and a path that matches none leaves the list as it was.
    std::erase_if(folders, [&](records::WatchedFolder const& folder) { return core::same_path(folder.path, path); });
}

} // namespace vensilor::watch
