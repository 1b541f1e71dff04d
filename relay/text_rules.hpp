// Turning a message tool's reply into text, and judging whether it is blank.
#pragma once

#include <string_view>

#include "byte_buffer.hpp"

namespace quorvel {

// Well-formed UTF-8 with every maximal subpart of an ill-formed sequence replaced by
// one U+FFFD. Well-formed input is given back as the same buffer, untouched.
ByteBuffer decode_reply(ByteBuffer bytes);

// True when the text holds nothing but Unicode White_Space code points.
bool is_blank(std::string_view text);

// Length of the well-formed character at `at` (1 to 4), or, as a negative number, the
// length of the maximal ill-formed subpart that starts there. `at` < bytes.size().
int utf8_step(std::string_view bytes, std::size_t at);

}  // namespace quorvel
