/*
 * Decides whether bytes are well-formed UTF-8, repairs them where they are not, and tells whether
 * a text is nothing but white space. decode_reply first asks for a yes or no over the whole
 * buffer, from the SSSE3 check where the processor has it and from the table-driven recogniser
 * otherwise. Only a failed check leads to the search for the first bad offset and a rebuild from
 * there, one utf8_step at a time. is_blank uses the same stepping to read code points beyond
 * ASCII. The rules of well-formedness thus stand in three places, which must agree.
 */
#include "text_rules.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorvel {
namespace {

// The top bit of each of eight bytes; a byte is ASCII exactly when that bit is clear.
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// Index of the first byte that is not ASCII, checking eight bytes at a time.
std::size_t skip_ascii(const unsigned char* data, std::size_t at, std::size_t size) {
    // A break here says only that one of the 32 bytes is not ASCII; the narrower loops below close
    // in on it. memcpy makes the loads valid at unaligned addresses.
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

// A table-driven recogniser of well-formed UTF-8, one lookup per byte and no branch
// on the byte's value, for the stretches that are not ASCII.
enum : std::uint8_t { accept, need1, need2, need3, after_e0, after_ed, after_f0, after_f4, reject };
// Continuation bytes fall into three classes because four leads narrow the byte after them: E0
// needs at least A0, ED at most 9F, F0 at least 90 and F4 at most 8F.
enum : std::uint8_t { c_ascii, c_80_8f, c_90_9f, c_a0_bf, c_invalid, c_c2_df, c_e0, c_e1_ef, c_ed, c_f0, c_f1_f3, c_f4 };
constexpr int class_count = 12;

constexpr std::array<std::uint8_t, 256> byte_classes = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        // C0, C1 and F5 to FF match no test below and stay invalid, as no well-formed text holds
        // them. ED must be tested before the range E1 to EF that contains it.
        std::uint8_t c = c_invalid;
        if (b < 0x80) c = c_ascii;
        else if (b < 0x90) c = c_80_8f;
        else if (b < 0xA0) c = c_90_9f;
        else if (b < 0xC0) c = c_a0_bf;
        else if (b >= 0xC2 && b <= 0xDF) c = c_c2_df;
        else if (b == 0xE0) c = c_e0;
        else if (b == 0xED) c = c_ed;
        else if (b >= 0xE1 && b <= 0xEF) c = c_e1_ef;
        else if (b == 0xF0) c = c_f0;
        else if (b >= 0xF1 && b <= 0xF3) c = c_f1_f3;
        else if (b == 0xF4) c = c_f4;
        classes[static_cast<std::size_t>(b)] = c;
    }
    return classes;
}();

// One row of twelve classes per state. For C3 A9, row 0 and class 5 give need1, then row 1 and
// class 3, at index 15, give accept.
constexpr std::array<std::uint8_t, 9 * class_count> transitions = [] {
    std::array<std::uint8_t, 9 * class_count> next{};
    for (auto& n : next) n = reject;
    auto set = [&](int state, int cls, std::uint8_t to) { next[static_cast<std::size_t>(state * class_count + cls)] = to; };
    set(accept, c_ascii, accept);
    set(accept, c_c2_df, need1);
    set(accept, c_e0, after_e0);
    set(accept, c_e1_ef, need2);
    set(accept, c_ed, after_ed);
    set(accept, c_f0, after_f0);
    set(accept, c_f1_f3, need3);
    set(accept, c_f4, after_f4);
    for (int cont : {c_80_8f, c_90_9f, c_a0_bf}) {
        set(need1, cont, accept);
        set(need2, cont, need1);
        set(need3, cont, need2);
    }
    set(after_e0, c_a0_bf, need1);
    set(after_ed, c_80_8f, need1);
    set(after_ed, c_90_9f, need1);
    set(after_f0, c_90_9f, need2);
    set(after_f0, c_a0_bf, need2);
    set(after_f4, c_80_8f, need2);
    return next;
}();

// Offset of the first ill-formed subpart, or size when there is none.
std::size_t first_ill_formed(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    while (at < size) {
        at = skip_ascii(data, at, size);
        if (at >= size) break;
        // Run the recogniser in blocks, without a branch on each byte's value; only
        // between blocks does it look for ASCII to skip again.
        std::uint8_t state = accept;
        std::size_t start = at;
        do {
            // A block may end inside a character; the state carries over, and the loop takes
            // further blocks until it is back at accept or the input ends.
            std::size_t end = size - at < 64 ? size : at + 64;
            for (; at < end; ++at) {
                // Keeps the offset where the current character began, since the reject may come
                // bytes later: E2 82 41 is rejected at offset 2 but reported as 0.
                start = state == accept ? at : start;
                state = transitions[state * class_count + byte_classes[data[at]]];
                if (state == reject) return start;
            }
        } while (state != accept && at < size);
        if (state != accept) return start;  // cut short by the end of the input
    }
    return size;
}


#if defined(__x86_64__)
// A whole-buffer check, sixteen bytes at a time, after the method of Keiser and
// Lemire ("Validating UTF-8 in less than one instruction per byte"): each byte pair
// is classified by three table lookups, and the bytes that must be the second or
// third continuation of a character are checked against the lead bytes before them.
// It only answers yes or no; where an ill-formed part lies is found by the scalar
// recogniser above.
namespace simd {

// Each bit is a kind of flaw in a byte pair, and a pair has it only when all three lookups agree.
// Two flaws share bit 6 so that the set fits in a byte, as the answer needs only whether a bit is
// left. carry holds the flaws that do not depend on the first byte's low nibble.
constexpr std::uint8_t too_short = 1 << 0, too_long = 1 << 1, overlong_3 = 1 << 2, too_large = 1 << 3,
                       surrogate = 1 << 4, overlong_2 = 1 << 5, too_large_1000 = 1 << 6, overlong_4 = 1 << 6,
                       two_conts = 1 << 7, carry = too_short | too_long | two_conts;

__attribute__((target("ssse3"))) inline __m128i lookup(__m128i nibbles, __m128i table) {
    return _mm_shuffle_epi8(table, nibbles);
}

__attribute__((target("ssse3"))) inline __m128i high_nibbles(__m128i v) {
    // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask removes
    // them.
    return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
}

struct Tables {
    __m128i byte_1_high, byte_1_low, byte_2_high;
};

// For E0 80 the three entries have only overlong_3 in common, for ED A0 only surrogate, and for
// the valid E0 A0 nothing.
__attribute__((target("ssse3"))) Tables make_tables() {
    const char cont_8 = static_cast<char>(too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 | overlong_4);
    const char cont_9 = static_cast<char>(too_long | overlong_2 | two_conts | overlong_3 | too_large);
    const char cont_ab = static_cast<char>(too_long | overlong_2 | two_conts | surrogate | too_large);
    const char large = static_cast<char>(carry | too_large | too_large_1000);
    return Tables{
        _mm_setr_epi8(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_conts,
                      two_conts, two_conts, two_conts, too_short | overlong_2, too_short,
                      too_short | overlong_3 | surrogate,
                      static_cast<char>(too_short | too_large | too_large_1000 | overlong_4)),
        _mm_setr_epi8(static_cast<char>(carry | overlong_3 | overlong_2 | overlong_4),
                      static_cast<char>(carry | overlong_2), static_cast<char>(carry), static_cast<char>(carry),
                      static_cast<char>(carry | too_large), large, large, large, large, large, large, large, large,
                      static_cast<char>(carry | too_large | too_large_1000 | surrogate), large, large),
        _mm_setr_epi8(too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short, cont_8,
                      cont_9, cont_ab, cont_ab, too_short, too_short, too_short, too_short),
    };
}

// The flaws of `input`, given the sixteen bytes before it.
__attribute__((target("ssse3"))) inline __m128i flaws(const Tables& tables, __m128i input, __m128i previous) {
    __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    __m128i special = _mm_and_si128(
        _mm_and_si128(lookup(high_nibbles(prev1), tables.byte_1_high),
                      lookup(_mm_and_si128(prev1, _mm_set1_epi8(0x0F)), tables.byte_1_low)),
        lookup(high_nibbles(input), tables.byte_2_high));
    __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    // The saturating subtraction leaves the top bit set only where the byte two back is at least
    // E0; the next line does the same for three back and F0.
    __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
    // Two continuations in a row set bit 7, which is right for the third or fourth byte of a
    // character. The exclusive or clears the bit where both sides have it and leaves it where only
    // one does: a stray continuation or a missing one.
    return _mm_xor_si128(must_continue, special);
}

__attribute__((target("ssse3"))) inline bool any(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

__attribute__((target("ssse3"))) bool well_formed(const unsigned char* data, std::size_t size) {
    const Tables tables = make_tables();
    // A lead byte this near the end of a block leaves its character open.
    const __m128i open_limits = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                              static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                              static_cast<char>(0xC0 - 1));
    __m128i previous = _mm_setzero_si128();
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        // An ASCII block can be at fault only by cutting off a character that the previous block
        // left open, so the full check is not needed.
        __m128i error = _mm_movemask_epi8(input) == 0 ? _mm_subs_epu8(previous, open_limits)
                                                      : flaws(tables, input, previous);
        if (any(error)) return false;
        previous = input;
        if (_mm_movemask_epi8(input) != 0) continue;
        // In an ASCII run, which closes every character: go on sixty-four bytes at a time.
        while (at + 16 + 64 <= size) {
            const auto* block = reinterpret_cast<const __m128i*>(data + at + 16);
            __m128i last = _mm_loadu_si128(block + 3);
            __m128i all = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                       _mm_or_si128(_mm_loadu_si128(block + 2), last));
            if (_mm_movemask_epi8(all) != 0) break;
            previous = last;
            // Leaves at on the last block read; the outer loop's step of sixteen then passes it.
            at += 64;
        }
    }
    // The tail, padded with zero bytes, which also closes any open character.
    alignas(16) unsigned char tail[16] = {};
    // Zero to fifteen bytes remain. The check runs even for none, because the last full block may
    // end with a character still open.
    std::memcpy(tail, data + at, size - at);
    __m128i input = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
    __m128i error = _mm_or_si128(flaws(tables, input, previous), _mm_subs_epu8(input, open_limits));
    return !any(error);
}

bool available() {
    // Asked once per process; the functions built for SSSE3 may run only after this says yes.
    static const bool has_ssse3 = __builtin_cpu_supports("ssse3");
    return has_ssse3;
}

}  // namespace simd
#endif

bool all_well_formed(std::string_view bytes) {
#if defined(__x86_64__)
    if (simd::available()) return simd::well_formed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
#endif
    return first_ill_formed(bytes) == bytes.size();
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_white_space(char32_t code) {
    switch (code) {
        case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
        case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            // U+200B lies just outside this range, so a text holding a zero-width space is not
            // blank.
            return code >= 0x2000 && code <= 0x200A;
    }
}

}  // namespace

// Returns the length of the well-formed character at this offset, or minus the number of bytes
// that one replacement stands for. E2 82 41 gives -2 for the cut-off start, and 41 is then read
// afresh. ED A0 80 gives -1 three times, since A0 may not follow ED. The offset must lie below the
// size, as the lead byte is read unchecked.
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
    // Well-formed input is returned as it came, and no second buffer is built.
    if (all_well_formed(input)) return bytes;
    std::size_t bad = first_ill_formed(input);

    ByteBuffer text;
    // A starting size only: a replacement takes three bytes and may stand for a single one, so the
    // result can be longer than the input.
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

// Empty text counts as blank, since the loop then finds nothing to object to.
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
            // In hexadecimal, C2 A0 gives 80 + 20 = A0, the no-break space; in the next branch E3
            // 80 80 gives 3000, the ideographic space.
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
