/*
 * Starts a child with CreateProcessW, waits for it and returns its full exit code with whatever it
 * wrote to the captured streams. Text is UTF-8 on the tests' side and is converted to UTF-16 for
 * each call into Windows. The child inherits the environment of this process, so ScopedEnvironment
 * changes it here for the length of the run and puts it back afterwards. The standard streams are
 * inheritable handles that must exist before the child is created.
 */
#include <windows.h>

#include <stdexcept>

#include "test_support.hpp"
#include "wide_text.hpp"
#include "windows_command_line.hpp"

namespace testing_support {
namespace {

// Copies the UTF-16 units one for one, which works because wchar_t has 16 bits on Windows.
std::wstring wide(const std::string& utf8) {
    std::u16string text = quorvel::utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// Closes its handle at the end of the scope, also when run throws. Both null and
// INVALID_HANDLE_VALUE mean there is nothing to close, since CreateFileW reports failure with the
// latter.
struct Owned {
    HANDLE handle = nullptr;
    ~Owned() {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

}  // namespace

std::optional<std::string> get_environment(const std::string& name) {
    std::wstring key = wide(name);
    // With no buffer the call returns the size including the terminating null, and 0 for a name
    // that is not set. The second call returns the length without the null: "abc" gives 4, then 3,
    // and the resize drops the extra unit.
    DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring buffer(size, L'\0');
    buffer.resize(GetEnvironmentVariableW(key.c_str(), buffer.data(), size));
    return quorvel::utf16_to_utf8(std::u16string(buffer.begin(), buffer.end()));
}

ScopedEnvironment::ScopedEnvironment(const Overrides& overrides) {
    for (const auto& [name, value] : overrides) {
        saved_.emplace_back(name, get_environment(name));
        // A null value removes the variable. The temporary strings live until the call has
        // returned, so their pointers stay valid during it.
        SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Backwards, so that a name overridden twice ends with the value saved first.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        SetEnvironmentVariableW(wide(it->first).c_str(), it->second ? wide(*it->second).c_str() : nullptr);
    }
}

bool is_windows() { return true; }
unsigned long process_id() { return GetCurrentProcessId(); }

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::filesystem::path own_directory() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // The returned length leaves out the terminating null, so this cuts the buffer down to the
    // path itself.
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

RunResult run(const RunSpec& spec) {
    TempDir scratch;
    ScopedEnvironment environment(spec.environment);
    // TRUE makes the handles created with it inheritable; the child gets them because
    // CreateProcessW is also told to inherit handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

    Owned input;
    input.handle = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
    Owned out, err;
    auto setup = [&](Stream how, Owned& slot, const std::filesystem::path& file) {
        switch (how) {
            case Stream::capture:
                slot.handle = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, CREATE_ALWAYS, 0, nullptr);
                break;
            case Stream::absent:
                break;
            case Stream::broken_pipe: {
                HANDLE read_end = nullptr;
                if (!CreatePipe(&read_end, &slot.handle, &inherit, 0)) throw std::runtime_error("pipe failed");
                // Closed before the child starts, otherwise the child would inherit a reading end
                // and the pipe would not be broken.
                CloseHandle(read_end);
                break;
            }
        }
    };
    setup(spec.out, out, scratch.path() / "out");
    setup(spec.err, err, scratch.path() / "err");

    std::u16string line;
    if (spec.raw_command_line) {
        // This text replaces the program name as well, and spec.arguments plays no part.
        line = *spec.raw_command_line;
    } else {
        std::u16string program = spec.program.u16string();
        // The name needs plain quotes and no escaping, because backslashes are ordinary characters
        // in the first word. Arguments do need encode_argument, which yields no value for one that
        // holds a null character; value() then throws.
        line = u"\"" + program + u"\"";
        for (const std::string& argument : spec.arguments) {
            line += u" ";
            line += quorvel::encode_argument(quorvel::utf8_to_utf16(argument)).value();
        }
    }
    std::wstring command_line(line.begin(), line.end());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // An absent stream is passed as a null handle; out and err keep their initial null in that
    // case.
    startup.hStdInput = spec.input_absent ? nullptr : input.handle;
    startup.hStdOutput = out.handle;
    startup.hStdError = err.handle;
    PROCESS_INFORMATION info{};
    // The program is named separately, so the first word of the command line does not decide what
    // is started. CreateProcessW may write into the command line, hence the modifiable buffer.
    if (!CreateProcessW(spec.program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        throw std::runtime_error("cannot start " + spec.program.string() + ": " + std::to_string(GetLastError()));
    }
    Owned process{info.hProcess}, thread{info.hThread};
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(out.handle);
    // Set to null so that the destructor does not close the same handle again.
    out.handle = nullptr;
    CloseHandle(err.handle);
    err.handle = nullptr;

    RunResult result;
    result.status = status;
    result.out = read_file(scratch.path() / "out");
    result.err = read_file(scratch.path() / "err");
    return result;
}

}  // namespace testing_support
