// Child processes on Windows: the program file is looked up here, not by the
// platform, and both captured streams are read with overlapped I/O on one thread.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "frame_platform.hpp"
#include "wide_text.hpp"
#include "win_util.hpp"
#include "windows_command_line.hpp"

namespace quorvel {
namespace {

using win::Handle;

// CreateProcessW refuses a command line of 32,767 characters or more (the count
// includes its terminator). Checked here too so that no platform layer can quietly
// shorten an argument instead.
constexpr std::size_t max_command_line = 32766;

// Callers pass GetLastError() before their handles are destroyed, since closing a handle may
// change that value.
std::unexpected<ChildError> os_error(DWORD code) {
    return std::unexpected(ChildError{ChildError::Kind::os_error, code});
}

// Calls `get(buffer, size)` with a buffer that grows until the result fits; empty
// when the call fails.
template <typename Get>
std::wstring read_growing(Get get) {
    // These calls return the length without the terminator when the text fits, and the size
    // needed, terminator included, when it does not. For 300 characters the first call returns
    // 301, the buffer becomes 302, and the second returns 300. The loop also copes with a value
    // that grows between two calls.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length + 1);
    }
}

// The order decides which program wins when several directories hold the same name: this program's
// own directory, the system directory, the Windows directory, then the entries of PATH. A
// directory that cannot be obtained is left out.
std::vector<std::u16string> candidate_directories() {
    std::vector<std::u16string> directories;
    std::wstring own = win::module_path();
    std::size_t cut = own.find_last_of(L"\\/");
    // Cuts at the last separator: C:\tools\relay.exe gives C:\tools.
    if (!own.empty() && cut != std::wstring::npos) directories.push_back(win::from_wide(own.substr(0, cut)));
    std::wstring system = read_growing([](wchar_t* b, DWORD n) { return GetSystemDirectoryW(b, n); });
    if (!system.empty()) directories.push_back(win::from_wide(system));
    std::wstring windows = read_growing([](wchar_t* b, DWORD n) { return GetWindowsDirectoryW(b, n); });
    if (!windows.empty()) directories.push_back(win::from_wide(windows));
    std::wstring path = read_growing([](wchar_t* b, DWORD n) { return GetEnvironmentVariableW(L"PATH", b, n); });
    for (std::u16string& entry : split_path_list(win::from_wide(path))) directories.push_back(std::move(entry));
    return directories;
}

// Returns the first candidate that exists. A name without a dot gets the suffix, so "git" is
// looked up as "git.exe", while "tool.v2" is taken as it stands.
std::optional<std::wstring> find_program(std::u16string_view name) {
    std::u16string file(name);
    if (file.find(u'.') == std::u16string::npos) file += u".exe";
    for (const std::u16string& directory : candidate_directories()) {
        std::wstring candidate = win::to_wide(join_path(directory, file));
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
    }
    return std::nullopt;
}

// Handles are not inherited by default; this marks a new one as inheritable. The security
// descriptor stays null, which means the default one.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

std::expected<Handle, ChildError> open_null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    // Opened for reading, so a child that reads its input meets the end at once.
    HANDLE handle = CreateFileW(L"\\\\.\\NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    return Handle(handle);
}

// An inheritable copy of one of this program's own standard handles; none when the
// program has none or an invalid one.
std::expected<Handle, ChildError> copy_own_stream(DWORD which) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return Handle();
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        DWORD error = GetLastError();
        // A leftover handle value that no longer refers to anything counts as having no stream,
        // not as an error.
        if (error == ERROR_INVALID_HANDLE) return Handle();
        return os_error(error);
    }
    return Handle(copy);
}

struct Pipe {
    Handle read_end;   // ours: overlapped, not inheritable
    Handle write_end;  // the child's: inheritable
};

// Anonymous pipes cannot be read asynchronously, so each capture pipe is a named
// pipe with a name used once, one instance, and no remote clients.
std::expected<Pipe, ChildError> make_pipe() {
    // The process id separates programs running at the same time, the counter separates pipes
    // within one process, even across threads, and the tick count separates a later process that
    // was given the same id.
    static std::atomic<unsigned long> serial{0};
    std::wstring name = L"\\\\.\\pipe\\quorvel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial++) + L"-" + std::to_wstring(GetTickCount64());
    constexpr DWORD buffer = 64 * 1024;
    // Creation fails if a pipe of this name already exists, so the read end cannot join a pipe
    // made elsewhere.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     buffer, buffer, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    Handle read_end(server);
    SECURITY_ATTRIBUTES attributes = inheritable();
    // Opening the client end here connects the pipe before any read starts. It is opened without
    // the overlapped flag, so the child gets an ordinary blocking handle. The single instance is
    // then taken.
    HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    return Pipe{std::move(read_end), Handle(client)};
}

// Both handles of a started child. The thread handle is kept just so that it gets closed.
struct Started {
    Handle process;
    Handle thread;
};

// The program file found and the command line built: the first two steps of a start.
struct Plan {
    std::wstring file;
    std::wstring command_line;
};

// Runs before any pipe or handle is opened, so a missing program or a bad argument is reported
// with nothing to undo.
std::expected<Plan, ChildError> plan(std::string_view program, std::span<const std::string_view> arguments) {
    std::u16string name = utf8_to_utf16(program);
    std::optional<std::wstring> file = find_program(name);
    if (!file) return std::unexpected(ChildError{ChildError::Kind::not_found, ERROR_FILE_NOT_FOUND});

    std::vector<std::u16string> wide_arguments;
    wide_arguments.reserve(arguments.size());
    for (std::string_view argument : arguments) wide_arguments.push_back(utf8_to_utf16(argument));
    // The child sees the name as the caller gave it, while the file that was found goes to
    // CreateProcessW separately.
    std::optional<std::u16string> line = build_command_line(name, wide_arguments);
    if (!line) return std::unexpected(ChildError{ChildError::Kind::invalid_input, ERROR_INVALID_PARAMETER});
    // Counted in UTF-16 units without the terminator: 32,766 pass and 32,767 are refused.
    if (line->size() > max_command_line) return os_error(ERROR_FILENAME_EXCED_RANGE);
    return Plan{std::move(*file), win::to_wide(*line)};
}

// Takes the three handles by value, so they are closed whether or not the start succeeds.
std::expected<Started, ChildError> launch(Plan& plan, Handle input, Handle output, Handle error) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    // A stream this program does not have is passed as null.
    startup.hStdOutput = output.valid() ? output.get() : nullptr;
    startup.hStdError = error.valid() ? error.get() : nullptr;
    PROCESS_INFORMATION info{};
    // The command line must be a writable buffer, because CreateProcessW may modify it.
    // Inheritance has to be on for the three standard handles to reach the child.
    BOOL started = CreateProcessW(plan.file.c_str(), plan.command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info);
    // Read before the handles are closed, since closing may replace the last error.
    DWORD failure = started ? 0 : GetLastError();
    // The child has its own copies now; ours go at once, so that only the child holds
    // the write ends of the pipes.
    input.reset();
    output.reset();
    error.reset();
    if (!started) return os_error(failure);
    return Started{Handle(info.hProcess), Handle(info.hThread)};
}

std::expected<std::uint32_t, ChildError> wait_for(Started& child) {
    if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) return os_error(GetLastError());
    // The exit code is asked for after the wait, because a process still running would report
    // STILL_ACTIVE (259) as its status.
    DWORD status = 0;
    if (!GetExitCodeProcess(child.process.get(), &status)) return os_error(GetLastError());
    return static_cast<std::uint32_t>(status);
}

// One captured stream: at most one overlapped read pending into the stream's buffer.
class Reader {
public:
    Reader(Handle pipe, ByteBuffer& bytes, const char* name) : pipe_(std::move(pipe)), bytes_(bytes), name_(name) {
        // A manual-reset event stays signalled until the next ReadFile clears it, so a finished
        // read is not missed between two waits.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) fail(GetLastError());
        event_ = Handle(event);
    }
    // The system holds the address of `overlapped_` during a read, so a Reader must stay where it
    // is.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (pending_) {
            // The buffer must outlive the read: cancel it and wait for the cancellation.
            CancelIoEx(pipe_.get(), &overlapped_);
            DWORD ignored = 0;
            GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
        }
    }

    bool ended() const { return ended_; }
    HANDLE event() const { return event_.get(); }

    void start_read() {
        constexpr std::size_t min_room = 64 * 1024;
        constexpr std::size_t max_read = 1024 * 1024;
        char* room = bytes_.spare(min_room);
        // A request is at most 1 MiB, which also keeps the size within a DWORD: with 3 MiB spare,
        // 1 MiB is asked for. The buffer must not be touched until the read is collected, since
        // the system writes into it.
        std::size_t size = bytes_.spare_size() < max_read ? bytes_.spare_size() : max_read;
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_.get();
        // Even a read that completes at once signals the event; it is collected in
        // complete_read like any other.
        if (ReadFile(pipe_.get(), room, static_cast<DWORD>(size), nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;
            return;
        }
        end_or_fail(GetLastError());
    }

    // Called after the event was signalled, so the result is fetched without waiting. Each call
    // either ends the stream or starts the next read, which keeps drain's loop going.
    void complete_read() {
        DWORD got = 0;
        BOOL done = GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE);
        DWORD error = done ? 0 : GetLastError();
        // Cleared before anything that can throw, so that the destructor does not cancel a read
        // that is already over.
        pending_ = false;
        if (!done) {
            end_or_fail(error);
            return;
        }
        if (got == 0) {
            finish();
            return;
        }
        // The bytes must be committed before the next read asks for spare room, or that read would
        // overwrite them.
        bytes_.commit(got);
        start_read();
    }

private:
    // A pipe whose writers have all closed reports its end as an error code, so these three codes
    // mean a normal end; others raise a fault.
    void end_or_fail(DWORD error) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_PIPE_NOT_CONNECTED) {
            finish();
            return;
        }
        fail(error);
    }
    void finish() {
        // Takes the stream out of drain's wait list.
        ended_ = true;
        pipe_.reset();
    }
    // Throws to the program frame or ends the process, so callers need no path after it.
    [[noreturn]] void fail(DWORD error) {
        raise_internal_fault(std::string("failed reading the child's ") + name_ + ": " +
                             platform::describe_os_error(error));
    }

    Handle pipe_;
    // Belongs to the caller and must outlive the Reader.
    ByteBuffer& bytes_;
    const char* name_;
    Handle event_;
    OVERLAPPED overlapped_{};
    // True from a started read until its result is collected; the destructor relies on it.
    bool pending_ = false;
    bool ended_ = false;
};

// Both reads are started before the first wait, so a child that fills one pipe while the other is
// quiet is not held up.
void drain(Reader& out, Reader& err) {
    out.start_read();
    err.start_read();
    for (;;) {
        HANDLE events[2];
        Reader* owners[2];
        DWORD count = 0;
        for (Reader* reader : {&out, &err}) {
            // An ended stream has no read pending and nothing would signal its event again.
            // `owners` keeps the wait's index matched to the right Reader.
            if (reader->ended()) continue;
            events[count] = reader->event();
            owners[count] = reader;
            ++count;
        }
        if (count == 0) return;
        DWORD woke = WaitForMultipleObjects(count, events, FALSE, INFINITE);
        // WAIT_FAILED is the largest DWORD, so this one comparison catches it.
        if (woke >= WAIT_OBJECT_0 + count) {
            raise_internal_fault("failed waiting for the child's output: " +
                                 platform::describe_os_error(GetLastError()));
        }
        owners[woke - WAIT_OBJECT_0]->complete_read();
    }
}

}  // namespace

std::expected<std::uint32_t, ChildError> run_and_wait(std::string_view program,
                                                      std::span<const std::string_view> arguments) {
    // The plan must be a named object, because launch hands its command-line buffer to the system
    // for writing.
    std::expected<Plan, ChildError> planned = plan(program, arguments);
    if (!planned) return std::unexpected(planned.error());
    std::expected<Handle, ChildError> input = open_null_device();
    if (!input) return std::unexpected(input.error());
    std::expected<Handle, ChildError> output = copy_own_stream(STD_OUTPUT_HANDLE);
    if (!output) return std::unexpected(output.error());
    std::expected<Handle, ChildError> error = copy_own_stream(STD_ERROR_HANDLE);
    if (!error) return std::unexpected(error.error());
    std::expected<Started, ChildError> child =
        launch(*planned, std::move(*input), std::move(*output), std::move(*error));
    if (!child) return std::unexpected(child.error());
    return wait_for(*child);
}

std::expected<ChildOutput, ChildError> run_and_capture(std::string_view program,
                                                       std::span<const std::string_view> arguments) {
    std::expected<Plan, ChildError> planned = plan(program, arguments);
    if (!planned) return std::unexpected(planned.error());
    std::expected<Handle, ChildError> input = open_null_device();
    if (!input) return std::unexpected(input.error());
    std::expected<Pipe, ChildError> out = make_pipe();
    if (!out) return std::unexpected(out.error());
    std::expected<Pipe, ChildError> err = make_pipe();
    if (!err) return std::unexpected(err.error());
    // The write ends move into launch and are closed there, which lets the readers see the end of
    // the pipes once the child's side closes too.
    std::expected<Started, ChildError> child =
        launch(*planned, std::move(*input), std::move(out->write_end), std::move(err->write_end));
    if (!child) return std::unexpected(child.error());

    ChildOutput output;
    {
        // The readers write into `output`, so this block destroys them before the result is
        // returned. On a fault they cancel their pending reads before the buffers go away.
        Reader out_reader(std::move(out->read_end), output.stdout_bytes, "stdout");
        Reader err_reader(std::move(err->read_end), output.stderr_bytes, "stderr");
        drain(out_reader, err_reader);
    }
    // Waiting before the drain could hang on a child blocked by a full pipe.
    std::expected<std::uint32_t, ChildError> status = wait_for(*child);
    if (!status) return std::unexpected(status.error());
    output.exit_status = *status;
    return output;
}

}  // namespace quorvel
