// A child for the process tests; the first argument says what it does.
#include <chrono>
#include <thread>

#include "fake_common.hpp"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
extern char** environ;
#endif

namespace {

// The flush sends the bytes on at once; without it a short text would sit in the stdio buffer
// until the program ended.
void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Writes in pieces of at most 64 KiB, so that a huge count needs no string of that size: 150000
// goes out as 65536, 65536 and 18928 bytes. A count of 0 writes nothing.
void flood(std::FILE* stream, char fill, std::size_t count) {
    std::string chunk(64 * 1024, fill);
    while (count > 0) {
        std::size_t piece = count < chunk.size() ? count : chunk.size();
        std::fwrite(chunk.data(), 1, piece, stream);
        count -= piece;
    }
    std::fflush(stream);
}

std::string own_path() {
#ifdef _WIN32
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    buffer[length] = L'\0';
    return fake::utf8(buffer);
#else
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is cut to the returned length. A failure
    // (-1) gives an empty path.
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
}

// Starts a copy of this program that keeps the inherited output streams open for a
// while after this one has ended.
int start_late_writer(const std::string& delay) {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), 32768));
    // Widening char by char is right only for ASCII, which a decimal delay is. The line is a named
    // string because CreateProcessW may write into the buffer it gets.
    std::wstring line = L"\"probe_child\" late " + std::wstring(delay.begin(), delay.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // TRUE lets the copy inherit handles; without it the streams named in startup would not reach
    // it.
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 3;
    // Closing these handles only gives up this program's references; the copy runs on.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return 0;
#else
    std::string path = own_path();
    std::string late = "late";
    std::string ms = delay;
    char* argv[] = {path.data(), late.data(), ms.data(), nullptr};
    pid_t pid;
    // Without file actions the copy keeps the inherited output descriptors. Nothing waits for it,
    // so this program can end while the copy still sleeps. A failed start gives 3.
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) == 0 ? 0 : 3;
#endif
}

}  // namespace

int fake_main(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return 64;
    const std::string& what = arguments[0];
    // An argument that was not given counts as 0: "exit" alone ends with status 0, and "flood 10"
    // writes ten bytes to stderr and none to stdout.
    auto number = [&](std::size_t i) { return i < arguments.size() ? std::stoull(arguments[i]) : 0ull; };
    if (what == "args") {
        std::string out;
        // Hex keeps spaces and line feeds inside an argument from breaking the line format: "a b"
        // becomes arg:612062.
        for (std::size_t i = 1; i < arguments.size(); ++i) out += "arg:" + fake::hex(arguments[i]) + "\n";
        std::string raw = fake::raw_command_line();
        if (!raw.empty()) out += "raw:" + fake::hex(raw) + "\n";
        write_all(stdout, out);
        return 0;
    }
    if (what == "flood") {
        // All of stderr comes before any of stdout, so a parent that drains stdout to its end
        // first would block this child as soon as the stderr pipe is full.
        flood(stderr, 'e', number(1));
        flood(stdout, 'o', number(2));
        return 0;
    }
    if (what == "exit") return static_cast<int>(number(1));
    if (what == "crash") fake::crash();
    if (what == "stdin") {
        write_all(stdout, fake::stdin_at_end() ? "end" : "data");
        return 0;
    }
    if (what == "where") {
        write_all(stdout, own_path());
        return 0;
    }
    if (what == "background") return start_late_writer(arguments.size() > 1 ? arguments[1] : "500");
    if (what == "late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(1)));
        write_all(stdout, "late\n");
        return 0;
    }
#ifndef _WIN32
    if (what == "fds") {
        std::string out;
        DIR* listing = opendir("/proc/self/fd");
        int own = dirfd(listing);
        while (dirent* entry = readdir(listing)) {
            // Skips "." and ".." and the descriptor that opendir itself opened, which the parent
            // did not pass on.
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
            out += std::string(entry->d_name) + " ";
        }
        closedir(listing);
        write_all(stdout, out);
        return 0;
    }
    if (what == "sigpipe") {
        struct sigaction current {};
        // With a null new action this only queries. An ignored signal stays ignored across exec,
        // so the answer shows what the parent handed down.
        sigaction(SIGPIPE, nullptr, &current);
        write_all(stdout, current.sa_handler == SIG_IGN ? "ignored" : "default");
        return 0;
    }
#endif
    return 64;
}
