// decode_reply and is_blank on arbitrary bytes:
//  - the result is always well-formed UTF-8, and well-formed input comes back unchanged;
//  - is_blank agrees with a scan of the decoded code points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text_rules.hpp"
#include "utf8_reference.hpp"
#include "wide_text.hpp"

namespace {

bool white_space_unit(char16_t unit) {
    static const std::u16string set = u"\t\n\v\f\r \x85\xA0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
                                      u"\u2008\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    return set.find(unit) != std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    quorvel::ByteBuffer text = quorvel::decode_reply(quorvel::ByteBuffer(input));
    std::string_view result = text.view();
    if (!utf8_reference::well_formed(result)) std::abort();
    if (utf8_reference::well_formed(input) && result != input) std::abort();
    if (quorvel::is_well_formed_utf8(input) != utf8_reference::well_formed(input)) std::abort();
    if (result.size() < input.size()) std::abort();  // nothing is ever dropped

    bool blank = true;
    for (char16_t unit : quorvel::utf8_to_utf16(result)) blank = blank && white_space_unit(unit);
    if (quorvel::is_blank(result) != blank) std::abort();
    return 0;
}
