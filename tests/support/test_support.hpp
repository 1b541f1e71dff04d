// Helpers for tests that run real programs: exact arguments in, every byte and the
// full exit status out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using Overrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

enum class Stream {
    capture,      // into a file, read back after the run
    absent,       // the child has no handle or descriptor for it
    broken_pipe,  // a pipe whose reading end is already closed
};

struct RunSpec {
    std::filesystem::path program;
    // UTF-8 arguments; on POSIX systems passed as raw bytes, so they may be ill-formed.
    std::vector<std::string> arguments;
    // POSIX: the child's argv[0]; by default the program path.
    std::optional<std::string> argv0;
    // Windows: the child's whole command line, used verbatim (may hold lone surrogates).
    std::optional<std::u16string> raw_command_line;
    // Environment variables to set (or, with no value, to remove) for this run only.
    Overrides environment;
    bool input_absent = false;  // otherwise the null device
    Stream out = Stream::capture;
    Stream err = Stream::capture;
};

struct RunResult {
    std::uint32_t status = 0;  // the full status on Windows; 128 + signal for a kill
    std::string out;
    std::string err;
};

RunResult run(const RunSpec& spec);

// Sets (or removes) environment variables of this process until it goes.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Overrides& overrides);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    Overrides saved_;
};

std::optional<std::string> get_environment(const std::string& name);

// The directory that holds the running test executable.
std::filesystem::path own_directory();

// The built program, the frame probe, the fakes, by their name without extension.
std::filesystem::path built_program();
std::filesystem::path test_program(const std::string& name);
std::filesystem::path fakes_directory();

// The PATH separator of the platform.
char path_separator();

// True when running under Wine, where some Windows behaviours cannot be observed.
bool running_under_wine();

bool is_windows();

// This process's id, so that parallel test processes never share a scratch name.
unsigned long process_id();

// A fresh empty directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

std::string hex(const std::string& bytes);
std::string unhex(const std::string& digits);

}  // namespace testing_support
