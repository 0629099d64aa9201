/*
 * Converts between form-encoded text and an ordered list of name and value pairs. Reading splits
 * at the separators first and decodes each part afterwards, so an escaped "&" or "=" stays data;
 * writing encodes each part before joining. Order and repeated names are kept.
 */
#include "app/network/form_urlencoded.hpp"

#include "app/network/url.hpp"

namespace vensilor::network {

namespace {

std::string decode_component(std::string_view bytes)
{
    // Plus signs are replaced before the escapes are decoded; the other way round, "%2B" would
    // become "+" and then a blank.
    std::string plus_replaced(bytes);
    for (char& c : plus_replaced)
        if (c == '+')
            c = ' ';
    return to_scalar_values(percent_decode(plus_replaced));
}

} // namespace

FormPairs parse_form_urlencoded(std::string_view input)
{
    FormPairs pairs;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        auto const piece = input.substr(start, end - start);
        if (!piece.empty()) {
            // Only the first "=" splits: "a=b=c" gives "a" and "b=c".
            auto const eq = piece.find('=');
            auto const name = eq == std::string_view::npos ? piece : piece.substr(0, eq);
            auto const value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode_component(name), decode_component(value));
        }
        // After the last piece this is size + 1, which ends the loop.
        start = end + 1;
    }
    return pairs;
}

std::string form_urlencode(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += '+';
        else
            percent_encode_append(out, std::string_view(&c, 1), EncodeSet::FormUrlencoded);
    }
    return out;
}

std::string serialize_form_urlencoded(FormPairs const& pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += form_urlencode(name);
        out += '=';
        out += form_urlencode(value);
    }
    return out;
}

} // namespace vensilor::network
