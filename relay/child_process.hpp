// Running a child program by name, either sharing this program's output streams or
// capturing both of the child's output streams. The null device is always its input.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "byte_buffer.hpp"

namespace quorvel {

struct ChildOutput {
    std::uint32_t exit_status = 0;
    // Named with a suffix: `stdout` and `stderr` are macros of the C library.
    ByteBuffer stdout_bytes;
    ByteBuffer stderr_bytes;
};

// No exit status was obtained. The caller only tells it apart from a result.
struct ChildError {
    enum class Kind { not_found, invalid_input, os_error };
    Kind kind = Kind::os_error;
    std::uint32_t os_code = 0;  // the platform's error code, where it reported one
};

// Runs `program` with the arguments, its output going to this program's own streams,
// and waits for it to end. A child killed by a signal yields 128 + the signal number.
std::expected<std::uint32_t, ChildError> run_and_wait(std::string_view program,
                                                      std::span<const std::string_view> arguments);

// Runs `program` with both output streams captured in full, and waits for it to end.
std::expected<ChildOutput, ChildError> run_and_capture(std::string_view program,
                                                       std::span<const std::string_view> arguments);

}  // namespace quorvel
