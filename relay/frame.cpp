/*
 * Runs the program's logic once inside a guard that turns internal faults into an exit status, and
 * replaces the global memory operators. run_frame saves the arguments, installs the handlers,
 * calls the logic and leaves through std::exit. raise_internal_fault reports and then throws to
 * run_frame, while runtime_abort and report_allocation_failure end the process. The operators feed
 * both paths: an oversized request raises a fault, and a refused plain or aligned request ends the
 * process. File-level flags record whether the frame is active and whether a report is under way.
 */
#include "frame.hpp"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "frame_platform.hpp"
#include "wide_text.hpp"

namespace quorvel {
namespace {

// Thrown by raise_internal_fault and caught only by the frame; deliberately not a
// std::exception, so that no handler in the logic takes it by accident.
struct InternalFault {};

constexpr std::string_view fault_note =
    "note: this program prints no stack trace; run it under a debugger to see where "
    "the fault was raised\n";

// Keeps the note to one printing however many faults are raised and caught.
bool note_written = false;
// Set while a report is built and written. Building it allocates, so a fault raised in there would
// otherwise recurse.
bool fault_in_progress = false;
// True just around the call to the logic, where a thrown InternalFault has a handler waiting.
bool frame_running = false;

std::string decimal(std::uint64_t value) { return std::to_string(value); }

void write_note() { platform::write_stderr_best_effort(fault_note); }

// Reached, for example, when the logic throws a type that run_frame does not catch.
[[noreturn]] void on_terminate() {
    runtime_abort(frame_running ? "an exception escaped the fault guard"
                                : "terminate called outside the program frame");
}

}  // namespace

[[noreturn]] void raise_internal_fault(std::string_view message, std::source_location where) {
    if (fault_in_progress) runtime_abort("an internal fault was raised while another was reported");
    fault_in_progress = true;
    std::string report = "\nthread 'main' (";
    report += decimal(platform::current_thread_id());
    report += ") panicked at ";
    report += where.file_name();
    report += ":";
    report += decimal(where.line());
    report += ":";
    report += decimal(where.column());
    report += ":\n";
    report += message;
    report += "\n";
    platform::write_stderr_best_effort(report);
    if (!note_written) {
        note_written = true;
        write_note();
    }
    // Cleared before the throw, so that a later fault can be reported again.
    fault_in_progress = false;
    if (!frame_running) runtime_abort("an internal fault was raised outside the program frame");
    throw InternalFault{};
}

[[noreturn]] void report_allocation_failure(std::size_t size) {
    // Built without the heap: the heap has just failed.
    char line[64] = "memory allocation of ";
    // The parts fit: 21 characters of text, at most 20 digits and 14 of tail make 55 of the 64.
    // The view carries the length, so no terminator is needed.
    std::size_t at = std::char_traits<char>::length(line);
    at += platform::format_decimal(line + at, size);
    constexpr std::string_view tail = " bytes failed\n";
    for (char c : tail) line[at++] = c;
    platform::write_stderr_best_effort(std::string_view(line, at));
    write_note();
    platform::abnormal_end();
}

[[noreturn]] void runtime_abort(std::string_view what) {
    constexpr std::string_view head = "fatal runtime error: ";
    constexpr std::string_view tail = ", aborting\n";
    // Written in three pieces instead of being joined, so that nothing is allocated here.
    platform::write_stderr_best_effort(head);
    platform::write_stderr_best_effort(what);
    platform::write_stderr_best_effort(tail);
    platform::abnormal_end();
}

// Returns one argument per call and nothing once the list is used up. Item 0, the program's own
// name, is checked like the others but skipped, so a malformed name raises a fault too.
std::optional<std::string> next_argument(ArgumentList& list) {
    while (list.position_ < list.items_.size()) {
        const ArgumentList::Item& item = list.items_[list.position_];
        bool own_name = list.position_ == 0;
        ++list.position_;
        std::string text;
        if (const auto* wide = std::get_if<std::u16string>(&item)) {
            std::optional<std::string> converted = utf16_to_utf8(*wide);
            if (!converted) {
                raise_internal_fault("failed to convert a command-line argument from UTF-16 to UTF-8: " +
                                     quote_utf16(*wide));
            }
            text = std::move(*converted);
        } else {
            const std::string& bytes = std::get<std::string>(item);
            if (!is_well_formed_utf8(bytes)) {
                raise_internal_fault("a command-line argument is not valid UTF-8: " + quote_bytes(bytes));
            }
            text = bytes;
        }
        if (own_name) continue;
        return text;
    }
    return std::nullopt;
}

std::size_t platform::format_decimal(char* out, std::uint64_t value) noexcept {
    // The largest 64-bit value has 20 digits. They are produced from the last to the first, so 407
    // is stored as 7, 0, 4 and copied out backwards. The loop body runs at least once, which gives
    // "0" for zero. No terminator is written.
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t length = count;
    while (count > 0) *out++ = digits[--count];
    return length;
}

namespace detail {
int saved_argc = 0;
char** saved_argv = nullptr;
}  // namespace detail

[[noreturn]] void run_frame(Logic logic, int argc, char** argv) {
    detail::saved_argc = argc;
    detail::saved_argv = argv;
    std::set_terminate(on_terminate);
    platform::install_guards();

    unsigned status = exit_internal_fault;
    frame_running = true;
    try {
        status = logic();
    } catch (const InternalFault&) {
        status = exit_internal_fault;
    } catch (const std::length_error&) {
        // A container refused to grow past its largest size before asking the heap.
        try {
            // Raised just for its report; the exception is swallowed here. `frame_running` is
            // still true, so it throws instead of aborting.
            raise_internal_fault("capacity overflow");
        } catch (const InternalFault&) {
        }
        status = exit_internal_fault;
    }
    // Cleared before std::exit, which runs static destructors and exit handlers: a fault raised
    // there has no handler and must abort.
    frame_running = false;
    std::exit(static_cast<int>(status));
}

}  // namespace quorvel

// The program's memory comes from the C heap; a refusal is reported with the size
// that was asked for, and a size past what one allocation may have is a fault.
namespace {

void* allocate(std::size_t size) {
    if (size > static_cast<std::size_t>(PTRDIFF_MAX)) quorvel::raise_internal_fault("capacity overflow");
    // malloc may return null for size 0, while operator new must return a usable pointer, so one
    // byte is asked for.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) quorvel::report_allocation_failure(size);
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    if (size > static_cast<std::size_t>(PTRDIFF_MAX)) quorvel::raise_internal_fault("capacity overflow");
    auto align = static_cast<std::size_t>(alignment);
    // release_aligned makes the same test to tell the two kinds of block apart; both must change
    // together.
    if (align <= alignof(std::max_align_t)) return allocate(size);
    // Over-allocate and keep the original pointer just before the aligned block.
    std::size_t total = size + align + sizeof(void*);
    if (total < size) quorvel::raise_internal_fault("capacity overflow");
    void* raw = std::malloc(total);
    if (raw == nullptr) quorvel::report_allocation_failure(size);
    auto base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    // Rounds up to the alignment, a power of two. With 8-byte pointers, alignment 64 and `raw` at
    // 0x1010, `base` is 0x1018 and the block starts at 0x1040, with the original pointer stored at
    // 0x1038.
    auto aligned = (base + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void release_aligned(void* block, std::align_val_t alignment) noexcept {
    if (block == nullptr) return;
    if (static_cast<std::size_t>(alignment) <= alignof(std::max_align_t)) {
        std::free(block);
        return;
    }
    // The stored pointer is the one malloc returned; freeing the aligned address itself would
    // corrupt the heap.
    std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms hand a null pointer to the caller instead of reporting the failure.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
// Aligned blocks need their own release, because the pointer given out may not be the one malloc
// returned.
void operator delete(void* block, std::align_val_t a) noexcept { release_aligned(block, a); }
void operator delete[](void* block, std::align_val_t a) noexcept { release_aligned(block, a); }
void operator delete(void* block, std::size_t, std::align_val_t a) noexcept { release_aligned(block, a); }
void operator delete[](void* block, std::size_t, std::align_val_t a) noexcept { release_aligned(block, a); }
