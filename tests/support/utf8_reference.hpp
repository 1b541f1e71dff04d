// An independent reading of well-formed UTF-8 and of its maximal ill-formed subparts,
// straight from the table of RFC 3629, for checking the program's own recognisers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace utf8_reference {

struct Range {
    unsigned char low, high;
};

inline const std::vector<std::vector<Range>>& well_formed_forms() {
    static const std::vector<std::vector<Range>> forms = {
        {{0x00, 0x7F}},
        {{0xC2, 0xDF}, {0x80, 0xBF}},
        {{0xE0, 0xE0}, {0xA0, 0xBF}, {0x80, 0xBF}},
        {{0xE1, 0xEC}, {0x80, 0xBF}, {0x80, 0xBF}},
        {{0xED, 0xED}, {0x80, 0x9F}, {0x80, 0xBF}},
        {{0xEE, 0xEF}, {0x80, 0xBF}, {0x80, 0xBF}},
        {{0xF0, 0xF0}, {0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
        {{0xF1, 0xF3}, {0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}},
        {{0xF4, 0xF4}, {0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}},
    };
    return forms;
}

// At `at`: {length of the well-formed character, 0}, or {0, length of the maximal
// subpart}, the longest run of bytes that is a prefix of some well-formed form.
inline std::pair<std::size_t, std::size_t> step(std::string_view bytes, std::size_t at) {
    std::size_t longest_prefix = 0;
    for (const auto& form : well_formed_forms()) {
        std::size_t matched = 0;
        while (matched < form.size() && at + matched < bytes.size()) {
            auto b = static_cast<unsigned char>(bytes[at + matched]);
            if (b < form[matched].low || b > form[matched].high) break;
            ++matched;
        }
        if (matched == form.size()) return {matched, 0};
        longest_prefix = std::max(longest_prefix, matched);
    }
    return {0, std::max<std::size_t>(longest_prefix, 1)};
}

inline bool well_formed(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        auto [good, bad] = step(bytes, at);
        if (good == 0) return false;
        at += good;
    }
    return true;
}

}  // namespace utf8_reference
