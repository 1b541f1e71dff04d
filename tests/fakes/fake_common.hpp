// What the fake tools share: their arguments as UTF-8 bytes, and a log to which each
// run appends one line describing exactly what it received.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hex.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace fake {

// Hex keeps blanks, colons and line breaks in an argument from disturbing the layout of a log
// line.
inline std::string hex(const std::string& bytes) { return hex_text::encode(bytes); }
inline std::string unhex(const std::string& text) { return hex_text::decode(text); }

#ifdef _WIN32
// The first call measures, counting the terminating zero because the length is given as -1; the
// string is made one shorter. The second call's final zero lands on the string's own terminator.
// Failure and empty text both give an empty string.
inline std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}
inline std::string environment(const char* name) {
    // Each char is widened by itself, so the name must be plain ASCII.
    std::wstring key(name, name + std::char_traits<char>::length(name));
    wchar_t buffer[32768];
    DWORD length = GetEnvironmentVariableW(key.c_str(), buffer, 32768);
    // Zero covers both unset and empty, and a value too long for the buffer reports the size it
    // needs, so all three come back as an empty string.
    if (length == 0 || length >= 32768) return {};
    return utf8(buffer);
}
inline std::string raw_command_line() { return utf8(GetCommandLineW()); }
inline bool has_stream(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}
inline bool has_stdout() { return has_stream(STD_OUTPUT_HANDLE); }
inline bool has_stderr() { return has_stream(STD_ERROR_HANDLE); }
// The parent's handle count, or -1 when it cannot be read.
inline long parent_handles() {
    // The parent is found by walking the process list to this process's own entry. If there is no
    // such entry the id stays 0, which OpenProcess refuses, giving -1.
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
    if (process == nullptr) return -1;
    DWORD count = 0;
    BOOL ok = GetProcessHandleCount(process, &count);
    CloseHandle(process);
    return ok ? static_cast<long>(count) : -1;
}
[[noreturn]] inline void crash() {
    // Raises the Windows fail-fast interrupt with its code in the cx register. The process ends at
    // once, without exception handlers or exit functions.
    __asm__ volatile("int $0x29" : : "c"(7) : "memory");
    __builtin_unreachable();
}
#else
inline std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable reads the same as an empty one, as in the Windows version.
    return value ? value : "";
}
inline std::string raw_command_line() { return {}; }
// F_GETFD fails when the descriptor is not open and changes nothing when it is.
inline bool has_stdout() { return fcntl(1, F_GETFD) != -1; }
inline bool has_stderr() { return fcntl(2, F_GETFD) != -1; }
// Counts the entries in the parent's descriptor directory under /proc; systems without that
// directory give -1.
inline long parent_handles() {
    std::string dir = "/proc/" + std::to_string(getppid()) + "/fd";
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return -1;
    long count = 0;
    while (dirent* entry = readdir(listing)) {
        // Skips "." and ".."; the real entries are named by number.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(listing);
    return count;
}
[[noreturn]] inline void crash() { std::abort(); }
#endif

inline std::string sigpipe_disposition() {
#ifdef _WIN32
    return "none";
#else
    struct sigaction current {};
    // With no new action given this only reads. An ignored signal stays ignored across exec, so
    // the answer reflects what the parent handed down.
    sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN ? "ignored" : "default";
#endif
}

// Waits for a byte or the end, and uses up the byte if there is one. A read error also counts as
// the end.
inline bool stdin_at_end() {
    char byte;
    return std::fread(&byte, 1, 1, stdin) == 0;
}

// Appends one line: the tool's name, then each argument as ":hex" (so an empty
// argument shows as a lone colon), then the facts that tests check.
inline void record(const char* tool, const std::vector<std::string>& arguments) {
    std::string log = environment("QV_LOG");
    // Returning here leaves standard input unread when no log is wanted.
    if (log.empty()) return;
    std::string line = tool;
    // The arguments "a" and "" add " :61 :" to the line.
    for (const std::string& argument : arguments) line += " :" + hex(argument);
    line += std::string(" stdin=") + (stdin_at_end() ? "end" : "data");
    line += std::string(" stdout=") + (has_stdout() ? "yes" : "no");
    line += std::string(" stderr=") + (has_stderr() ? "yes" : "no");
    line += " sigpipe=" + sigpipe_disposition();
    if (!environment("QV_COUNT_HANDLES").empty()) line += " handles=" + std::to_string(parent_handles());
    std::string raw = raw_command_line();
    // Present only on Windows, since the other version returns an empty command line.
    if (!raw.empty()) line += " raw=" + hex(raw);
    line += "\n";
    // Append mode keeps the lines of earlier runs, and binary mode keeps the line end a single
    // byte.
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << line;
}

}  // namespace fake

#ifdef _WIN32
int fake_main(const std::vector<std::string>& arguments);
int wmain(int argc, wchar_t** argv) {
    // Bytes go out exactly as written: no line-end translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program name, as the POSIX main does with argv + 1.
    for (int i = 1; i < argc; ++i) arguments.push_back(fake::utf8(argv[i]));
    return fake_main(arguments);
}
#else
int fake_main(const std::vector<std::string>& arguments);
int main(int argc, char** argv) { return fake_main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
