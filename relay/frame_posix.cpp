// The frame on POSIX systems.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame.hpp"
#include "frame_platform.hpp"

namespace quorvel {
namespace {

bool sigpipe_default = true;

// Writes all of `text` to standard error: 0 once written, or dropped because there is
// no standard error; -1 when a write took nothing; otherwise the errno. Safe in a
// signal handler.
int write_stderr_raw(std::string_view text) noexcept {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? 0 : errno;
        }
        if (written == 0) return -1;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// Bounds of the main thread's stack, for telling a stack overflow from other faults.
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;
constexpr std::uintptr_t guard_reach = 1u << 20;  // the kernel's gap below the stack

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    bool overflow = stack_low != 0 && address < stack_high &&
                    address + guard_reach + static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)) >= stack_low;
    if (overflow) {
        char line[96];
        std::size_t at = 0;
        constexpr std::string_view head = "\nthread 'main' (";
        constexpr std::string_view tail = ") has overflowed its stack\n";
        for (char c : head) line[at++] = c;
        at += platform::format_decimal(line + at, static_cast<std::uint64_t>(gettid()));
        for (char c : tail) line[at++] = c;
        platform::write_stderr_best_effort(std::string_view(line, at));
    }
    // Fall back to the default action: the fault repeats and ends the process.
    signal(signal_number, SIG_DFL);
}

}  // namespace

namespace platform {

void install_guards() {
    struct sigaction previous {};
    if (sigaction(SIGPIPE, nullptr, &previous) != 0) runtime_abort("failed to read the SIGPIPE disposition");
    sigpipe_default = previous.sa_handler == SIG_DFL;
    // A broken pipe must come back from write as an error, not kill the process.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) runtime_abort("failed to ignore SIGPIPE");

    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* base = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &base, &size) == 0) {
            stack_low = reinterpret_cast<std::uintptr_t>(base);
            stack_high = stack_low + size;
        }
        pthread_attr_destroy(&attributes);
    }

    // The report of an overflow runs on a stack of its own; the block lives as long
    // as the process.
    static char alternate_stack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    if (sigaltstack(&stack, nullptr) != 0) runtime_abort("failed to install the signal stack");
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) != 0 || sigaction(SIGBUS, &action, nullptr) != 0) {
        runtime_abort("failed to install the stack overflow handler");
    }
}

bool sigpipe_was_default() { return sigpipe_default; }

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(gettid()); }

void write_stderr_best_effort(std::string_view text) { (void)write_stderr_raw(text); }

[[noreturn]] void abnormal_end() { std::abort(); }

std::string describe_os_error(std::uint32_t code) {
    return std::string(std::strerror(static_cast<int>(code))) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform

void write_to_stderr(std::string_view text) {
    int error = write_stderr_raw(text);
    if (error == 0) return;
    if (error < 0) raise_internal_fault("failed printing to stderr: failed to write whole buffer");
    raise_internal_fault("failed printing to stderr: " + platform::describe_os_error(static_cast<std::uint32_t>(error)));
}

ArgumentList ArgumentList::from_process() {
    std::vector<Item> items;
    for (int i = 0; i < detail::saved_argc; ++i) items.emplace_back(std::string(detail::saved_argv[i]));
    return ArgumentList(std::move(items));
}

}  // namespace quorvel
