// The frame on Windows.
#include <windows.h>

#include <cstdlib>

#include "frame.hpp"
#include "frame_platform.hpp"
#include "wide_text.hpp"
#include "win_util.hpp"
#include "windows_command_line.hpp"

namespace quorvel {
namespace {

// Console writes go out in pieces of at most this many bytes, cut on character
// boundaries.
constexpr std::size_t console_piece = 4096;

// Writes to standard error; false with the error code on a failure that is not a
// missing or invalid handle.
bool write_stderr_raw(std::string_view text, DWORD& error, bool& short_write) {
    // Cleared first, because callers tell two failures apart by it: set means a write took
    // nothing, clear means error holds the system's code.
    short_write = false;
    if (text.empty()) return true;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;

    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console, so a redirected file or pipe takes the byte
    // path below. So does a console already set to UTF-8; under any other code page the text must
    // go out as UTF-16.
    if (GetConsoleMode(handle, &mode) && GetConsoleOutputCP() != CP_UTF8) {
        while (!text.empty()) {
            std::size_t cut = utf8_boundary_at_or_before(text, console_piece);
            // With no boundary in reach the piece is cut by size alone, so the loop still moves
            // forward.
            if (cut == 0) cut = text.size() < console_piece ? text.size() : console_piece;
            std::u16string wide = utf8_to_utf16(text.substr(0, cut));
            std::size_t done = 0;
            // One call may take fewer units than offered. done counts UTF-16 units, while cut
            // counts the UTF-8 bytes they came from.
            while (done < wide.size()) {
                DWORD written = 0;
                if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written,
                                   nullptr)) {
                    error = GetLastError();
                    // True counts as success here: a handle that proves invalid drops the text, as
                    // a missing one does.
                    return error == ERROR_INVALID_HANDLE;
                }
                if (written == 0) {
                    short_write = true;
                    return false;
                }
                done += written;
            }
            text.remove_prefix(cut);
        }
        return true;
    }

    while (!text.empty()) {
        // WriteFile takes a 32-bit length, so a longer text goes out in pieces of at most 1 GiB.
        DWORD chunk = text.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(text.size());
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), chunk, &written, nullptr)) {
            error = GetLastError();
            return error == ERROR_INVALID_HANDLE;
        }
        if (written == 0) {
            short_write = true;
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

// Called ahead of the frame-based handlers; every exception but a stack overflow is passed on
// untouched.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    // Runs on the stack kept in reserve: no heap, no C++ strings.
    char line[96];
    std::size_t at = 0;
    for (char c : std::string_view("\nthread 'main' (")) line[at++] = c;
    // At most 16 + 20 + 27 = 63 characters reach the 96-byte line: the opening, the digits and the
    // closing.
    at += platform::format_decimal(line + at, GetCurrentThreadId());
    for (char c : std::string_view(") has overflowed its stack\n")) line[at++] = c;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(handle, line, static_cast<DWORD>(at), &written, nullptr);
    }
    // End here with the overflow status rather than leave it to the system's crash
    // reporting, which may start a debugger.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_STACK_OVERFLOW));
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

namespace platform {

// The reserve comes first, because the handler runs on the overflowing thread's own stack and
// needs that room for its line and the write. The guarantee covers the calling thread only.
void install_guards() {
    ULONG reserve = 64 * 1024;
    if (!SetThreadStackGuarantee(&reserve)) runtime_abort("failed to reserve stack for the overflow report");
    if (AddVectoredExceptionHandler(1, on_exception) == nullptr) {
        runtime_abort("failed to install the stack overflow handler");
    }
}

bool sigpipe_was_default() { return true; }

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

// Drops both the result and the error, so a failed write on a fatal path does not raise a further
// fault.
void write_stderr_best_effort(std::string_view text) {
    DWORD error = 0;
    bool short_write = false;
    write_stderr_raw(text, error, short_write);
}

[[noreturn]] void abnormal_end() {
    // The fail-fast request with FAST_FAIL_FATAL_APP_EXIT; the parent sees 0xC0000409.
    __asm__ volatile("int $0x29" : : "c"(7) : "memory");
    __builtin_unreachable();
}

std::string describe_os_error(std::uint32_t code) {
    // With the allocate flag FormatMessageW stores a pointer to its own block here, hence the cast
    // of the variable's address; LocalFree below releases that block.
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        std::u16string wide = win::from_wide(std::wstring_view(buffer, length));
        // System messages end in a line break, which would push the code onto a line of its own.
        // Once trimmed, code 5 reads "Access is denied. (os error 5)" on an English system.
        while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' ')) {
            wide.pop_back();
        }
        text = utf16_to_utf8(wide).value_or(std::string());
    }
    if (buffer != nullptr) LocalFree(buffer);
    // Covers a code the system has no message for as well as a message with no UTF-8 form.
    if (text.empty()) text = "unknown error";
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform

void write_to_stderr(std::string_view text) {
    DWORD error = 0;
    bool short_write = false;
    if (write_stderr_raw(text, error, short_write)) return;
    if (short_write) raise_internal_fault("failed printing to stderr: failed to write whole buffer");
    raise_internal_fault("failed printing to stderr: " + platform::describe_os_error(error));
}

ArgumentList ArgumentList::from_process() {
    const wchar_t* line = GetCommandLineW();
    std::u16string command_line = line ? win::from_wide(line) : std::u16string();
    std::u16string own_path;
    // The program's path is looked up only when there is no command line to split.
    if (command_line.empty()) own_path = win::from_wide(win::module_path());
    std::vector<Item> items;
    for (std::u16string& item : split_command_line(command_line, own_path)) items.emplace_back(std::move(item));
    return ArgumentList(std::move(items));
}

}  // namespace quorvel
