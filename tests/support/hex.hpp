// Bytes as lower-case hexadecimal and back: how the fake tools and the tests pass
// exact bytes through text files and scripts.
#pragma once

#include <string>

namespace hex_text {

inline std::string encode(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

inline std::string decode(const std::string& text) {
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(value(text[i]) * 16 + value(text[i + 1])));
    }
    return out;
}

}  // namespace hex_text
