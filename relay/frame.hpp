// The program frame: process start-up and shut-down, the program's own writes to
// standard error, the fatal paths, and the command-line argument list.
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel {

// Exit statuses that the frame hands to the C runtime's exit.
inline constexpr unsigned exit_relay_done = 0;
inline constexpr unsigned exit_usage_error = 2;
inline constexpr unsigned exit_internal_fault = 101;

// Writes UTF-8 text to standard error, unbuffered. A missing or invalid handle drops
// the text silently; any other failure is an internal fault.
void write_to_stderr(std::string_view text);

// Reports an internal fault and unwinds to the frame, which exits with status 101.
[[noreturn]] void raise_internal_fault(
    std::string_view message, std::source_location where = std::source_location::current());

// The heap refused a request: report it and end at once, without unwinding.
[[noreturn]] void report_allocation_failure(std::size_t size);

// A failure the frame cannot survive: "fatal runtime error: {what}, aborting".
[[noreturn]] void runtime_abort(std::string_view what);

// The command line's items, the program's own name first, in the platform's form:
// UTF-16 on Windows, bytes that should be UTF-8 elsewhere.
class ArgumentList {
public:
    using Item = std::variant<std::u16string, std::string>;

    ArgumentList() = default;
    explicit ArgumentList(std::vector<Item> items) : items_(std::move(items)) {}

    // Splits the running process's command line; done once, when the logic starts.
    static ArgumentList from_process();

    friend std::optional<std::string> next_argument(ArgumentList& list);

private:
    std::vector<Item> items_;
    std::size_t position_ = 0;
};

// Yields the next argument as UTF-8, passing over the program's own name on the first
// call; an item with no UTF-8 form is an internal fault at the moment it is taken.
std::optional<std::string> next_argument(ArgumentList& list);

// Runs the program: start-up, `logic` under the fault guard, shut-down, exit.
using Logic = unsigned (*)();
[[noreturn]] void run_frame(Logic logic, int argc, char** argv);

}  // namespace quorvel
