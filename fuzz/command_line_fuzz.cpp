// The Windows command-line rules on arbitrary input. The input is read as UTF-16
// units; unit 0xFFFF separates arguments for the round trip.
//  - splitting never fails, whatever the command line;
//  - whatever the builder makes of an argument list, splitting gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows_command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

    std::vector<std::u16string> items = quorvel::split_command_line(units, u"C:\\own.exe");
    if (items.empty()) std::abort();

    std::vector<std::u16string> arguments(1);
    for (char16_t unit : units) {
        if (unit == 0xFFFF) {
            arguments.emplace_back();
        } else if (unit != 0) {
            arguments.back().push_back(unit);
        }
    }
    std::optional<std::u16string> line = quorvel::build_command_line(u"claude", arguments);
    if (!line) std::abort();  // no argument holds U+0000 here
    std::vector<std::u16string> back = quorvel::split_command_line(*line, u"");
    arguments.insert(arguments.begin(), u"claude");
    if (back != arguments) std::abort();

    // An argument holding U+0000 is refused, never passed on shortened.
    if (!arguments.empty()) {
        arguments.back().push_back(u'\0');
        if (quorvel::build_command_line(u"claude", arguments)) std::abort();
    }
    return 0;
}
