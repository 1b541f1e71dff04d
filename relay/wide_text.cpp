/*
 * Converts text between UTF-16 and UTF-8 and builds quoted, printable forms of text that may be
 * malformed. What counts as well-formed UTF-8 is decided by utf8_step alone, reached through
 * utf8_char_length; the decoding code then masks bits without checking them again. utf16_to_utf8
 * refuses unpaired surrogates, whereas the two quoting functions take any input and spell out the
 * bad parts through append_escaped or as single bytes.
 */
#include "wide_text.hpp"

#include <cstdint>

#include "text_rules.hpp"

namespace quorvel {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A surrogate would come out as three ill-formed bytes, so callers keep them away: utf16_to_utf8
// rejects them and append_escaped writes them as hex. U+00E9, for example, gives 0xC0 | 3 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Length of the well-formed UTF-8 character at `at`, or 0 when there is none.
std::size_t utf8_char_length(std::string_view bytes, std::size_t at) {
    // The negative length of an ill-formed subpart is dropped here, so callers that go on after a
    // 0 must advance by one byte themselves.
    int step = utf8_step(bytes, at);
    return step > 0 ? static_cast<std::size_t>(step) : 0;
}

void append_escaped(std::string& out, char32_t code) {
    static constexpr char digits[] = "0123456789abcdef";
    switch (code) {
        case U'"': out += "\\\""; return;
        case U'\\': out += "\\\\"; return;
        case U'\n': out += "\\n"; return;
        case U'\r': out += "\\r"; return;
        case U'\t': out += "\\t"; return;
        default: break;
    }
    if (code < 0x20 || code == 0x7F || (code >= 0xD800 && code <= 0xDFFF)) {
        std::string hex;
        // Digits are put in front, lowest first, without padding: 0x1B gives "1b". The test for an
        // empty string lets code 0 still produce one digit, "0".
        for (char32_t rest = code; rest != 0 || hex.empty(); rest >>= 4) {
            hex.insert(hex.begin(), digits[rest & 0xF]);
        }
        out += "\\u{" + hex + "}";
        return;
    }
    append_utf8(out, code);
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // A lower bound: a unit yields at least one byte, and a surrogate pair yields four for its two
    // units.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (is_high_surrogate(unit)) {
            // The size check comes first so that a high surrogate at the very end does not read
            // past the text.
            if (i + 1 >= text.size() || !is_low_surrogate(text[i + 1])) return std::nullopt;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            char32_t code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            append_utf8(out, code);
            ++i;
        } else if (is_low_surrogate(unit)) {
            // Pairs consume their low half above, so one met here has no partner.
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = utf8_char_length(text, i);
        // The cast to unsigned char comes first, because a signed char of 0x80 or more would
        // otherwise spread its sign into the high bits.
        auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
        char32_t code;
        switch (length) {
            case 1: code = b(0); break;
            case 2: code = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
            case 3: code = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
            case 4:
                code = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
                break;
            default:
                // Callers hand in well-formed text; anything else is kept visible, not lost.
                code = 0xFFFD;
                // One byte is consumed per U+FFFD, so the loop still advances and a longer
                // ill-formed subpart yields several replacements.
                length = 1;
                break;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
            // DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = utf8_char_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string quote_utf16(std::u16string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            append_escaped(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                    (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            // An unpaired surrogate arrives here as its own code and is escaped rather than
            // refused.
            append_escaped(out, unit);
        }
    }
    out += "\"";
    return out;
}

std::string quote_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = utf8_char_length(bytes, i);
        if (length == 0) {
            // A bad byte is written alone with exactly two digits, 0xFF as \x{ff}, and reading
            // resumes at the next byte.
            unsigned byte = static_cast<unsigned char>(bytes[i]);
            out += "\\x{";
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
            out += "}";
            ++i;
            continue;
        }
        // One character is decoded by way of UTF-16, so two units can only be a surrogate pair,
        // which is joined again below.
        std::u16string wide = utf8_to_utf16(bytes.substr(i, length));
        char32_t code = wide.size() == 2
                            ? 0x10000 + ((static_cast<char32_t>(wide[0]) - 0xD800) << 10) + (wide[1] - 0xDC00)
                            : wide[0];
        append_escaped(out, code);
        i += length;
    }
    out += "\"";
    return out;
}

std::size_t utf8_boundary_at_or_before(std::string_view text, std::size_t limit) {
    // This also keeps text[limit] in range for the loop below.
    if (limit >= text.size()) return text.size();
    // text[at] is the first byte left out of the prefix; while it is a continuation byte the cut
    // would split a character. With "a\xC3\xA9" and limit 2, the cut moves back to 1.
    std::size_t at = limit;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace quorvel
