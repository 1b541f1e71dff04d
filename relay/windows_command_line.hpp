// The Windows conventions for command lines and the PATH list, as pure functions over
// UTF-16 text, so that they are tested on every platform.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Splits a process command line: the program's own name first, then the arguments.
// An empty command line yields only `module_path` (the program's own file).
std::vector<std::u16string> split_command_line(std::u16string_view command_line,
                                               std::u16string_view module_path);

// Encodes one argument so that split_command_line gives it back unchanged; nothing
// when it holds U+0000, which no command line can carry.
std::optional<std::u16string> encode_argument(std::u16string_view argument);

// The child's whole command line: the program name in double quotes, then each
// argument after one space; nothing when an argument holds U+0000.
std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                 std::span<const std::u16string> arguments);

// The directories of a PATH value: ";"-separated, double quotes grouping and dropped,
// empty entries skipped.
std::vector<std::u16string> split_path_list(std::u16string_view path);

// `directory` joined with `name` by one backslash.
std::u16string join_path(std::u16string_view directory, std::u16string_view name);

}  // namespace quorvel
