// Conversions between UTF-16 (the Windows form of text) and UTF-8, and the quoted
// forms in which malformed text is shown in fault reports. Pure functions, used on
// every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// UTF-16 to UTF-8; nothing when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// Well-formed UTF-8 to UTF-16.
std::u16string utf8_to_utf16(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_well_formed_utf8(std::string_view bytes);

// The text in double quotes, with quotes, backslashes and control characters escaped
// and each unpaired surrogate written as \u{hex}.
std::string quote_utf16(std::u16string_view text);

// The bytes in double quotes, with each byte that is not part of well-formed UTF-8
// written as \x{hex}.
std::string quote_bytes(std::string_view bytes);

// The length of the longest prefix of `text` no longer than `limit` bytes that ends
// on a character boundary (`text` is well-formed UTF-8).
std::size_t utf8_boundary_at_or_before(std::string_view text, std::size_t limit);

}  // namespace quorvel
