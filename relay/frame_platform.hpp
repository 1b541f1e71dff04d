// What the frame needs from the platform; one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::platform {

// Start-up work that must happen before the logic runs: the stack-overflow report,
// and on POSIX systems the SIGPIPE disposition.
void install_guards();

// The operating system's id of the calling thread.
std::uint64_t current_thread_id();

// Writes to standard error for the fatal paths: failures are ignored.
void write_stderr_best_effort(std::string_view text);

// The platform's fail-fast request: ends the process at once, no unwinding.
[[noreturn]] void abnormal_end();

// "{system message} (os error {code})".
std::string describe_os_error(std::uint32_t code);

// Writes `value` in decimal to `out` (room for 20 digits) and returns the length.
// Uses neither the heap nor locks, so the fatal paths and signal handlers may call it.
std::size_t format_decimal(char* out, std::uint64_t value) noexcept;

}  // namespace quorvel::platform

namespace quorvel::platform {

// POSIX only: whether SIGPIPE had its default action when the program started, so
// that children are started with the disposition the program itself was given.
bool sigpipe_was_default();

}  // namespace quorvel::platform

namespace quorvel::detail {
// The C runtime's argument vector, kept for platforms where it is the argument list.
extern int saved_argc;
extern char** saved_argv;
}  // namespace quorvel::detail
