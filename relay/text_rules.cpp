#include "text_rules.hpp"

#include <cstdint>
#include <cstring>

namespace quorvel {
namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// Index of the first byte that is not ASCII, checking eight bytes at a time.
std::size_t skip_ascii(const unsigned char* data, std::size_t at, std::size_t size) {
    while (at + 32 <= size) {
        std::uint64_t a, b, c, d;
        std::memcpy(&a, data + at, 8);
        std::memcpy(&b, data + at + 8, 8);
        std::memcpy(&c, data + at + 16, 8);
        std::memcpy(&d, data + at + 24, 8);
        if (((a | b | c | d) & high_bits) != 0) break;
        at += 32;
    }
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        if ((word & high_bits) != 0) break;
        at += 8;
    }
    while (at < size && data[at] < 0x80) ++at;
    return at;
}

// Offset of the first ill-formed subpart, or size when there is none.
std::size_t first_ill_formed(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size()) {
        at = skip_ascii(data, at, bytes.size());
        if (at >= bytes.size()) break;
        int step = utf8_step(bytes, at);
        if (step < 0) return at;
        at += static_cast<std::size_t>(step);
    }
    return bytes.size();
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t code) {
    switch (code) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return code >= 0x2000 && code <= 0x200A;
    }
}

}  // namespace

int utf8_step(std::string_view bytes, std::size_t at) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size() - at;
    unsigned lead = data[at];
    if (lead < 0x80) return 1;
    int length;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    if (left < 2 || data[at + 1] < low || data[at + 1] > high) return -1;
    for (int k = 2; k < length; ++k) {
        if (left <= static_cast<std::size_t>(k) || (data[at + k] & 0xC0) != 0x80) return -k;
    }
    return length;
}

ByteBuffer decode_reply(ByteBuffer bytes) {
    std::string_view input = bytes.view();
    std::size_t bad = first_ill_formed(input);
    if (bad == input.size()) return bytes;

    ByteBuffer text;
    text.reserve(input.size());
    text.append(input.substr(0, bad));
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t at = bad;
    while (at < input.size()) {
        std::size_t ascii_end = skip_ascii(data, at, input.size());
        if (ascii_end > at) {
            text.append(input.substr(at, ascii_end - at));
            at = ascii_end;
            if (at >= input.size()) break;
        }
        int step = utf8_step(input, at);
        if (step > 0) {
            text.append(input.substr(at, static_cast<std::size_t>(step)));
            at += static_cast<std::size_t>(step);
        } else {
            text.append(replacement);
            at += static_cast<std::size_t>(-step);
        }
    }
    return text;
}

bool is_blank(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned lead = data[at];
        if (lead < 0x80) {
            if (!is_white_space(lead)) return false;
            ++at;
            continue;
        }
        int step = utf8_step(text, at);
        if (step < 0) return false;  // not text at all: certainly not white space
        char32_t code;
        if (step == 2) {
            code = ((lead & 0x1Fu) << 6) | (data[at + 1] & 0x3Fu);
        } else if (step == 3) {
            code = ((lead & 0x0Fu) << 12) | ((data[at + 1] & 0x3Fu) << 6) | (data[at + 2] & 0x3Fu);
        } else {
            return false;  // no four-byte character is white space
        }
        if (!is_white_space(code)) return false;
        at += static_cast<std::size_t>(step);
    }
    return true;
}

}  // namespace quorvel
