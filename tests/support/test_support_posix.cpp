/*
 * Starts a child with posix_spawn, waits for it to end and turns its wait status and captured
 * streams into a RunResult. Overrides are applied to this process's own environment, which the
 * child receives through environ, and ScopedEnvironment undoes them when run returns or throws, so
 * runs within one process must not overlap. Captured output goes to files in a scratch directory
 * and is read after the child has ended, so a talkative child cannot block on a full pipe.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "test_support.hpp"

extern char** environ;

namespace testing_support {
namespace {

}  // namespace

ScopedEnvironment::ScopedEnvironment(const Overrides& overrides) {
    for (const auto& [name, value] : overrides) {
        // The old value has to be read before the change on the next line. A name listed twice is
        // saved twice, the second time with the first override as its value.
        saved_.emplace_back(name, get_environment(name));
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    // Undone backwards because of such duplicates: for an unset name overridden with "1" and then
    // "2", saved_ holds unset, "1", and going backwards ends at unset, where going forwards would
    // leave "1".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

std::optional<std::string> get_environment(const std::string& name) {
    const char* value = getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool is_windows() { return false; }
unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
bool running_under_wine() { return false; }

std::filesystem::path own_directory() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

RunResult run(const RunSpec& spec) {
    TempDir scratch;
    ScopedEnvironment environment(spec.environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spec.input_absent) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // The parent's copies of the write ends must stay open until posix_spawn has run the dup2
    // actions, so they are gathered here and closed after it.
    std::vector<int> to_close;
    auto setup = [&](Stream how, int target, const std::filesystem::path& file) {
        switch (how) {
            case Stream::capture:
                posix_spawn_file_actions_addopen(&actions, target, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                break;
            case Stream::absent:
                posix_spawn_file_actions_addclose(&actions, target);
                break;
            case Stream::broken_pipe: {
                int ends[2];
                // O_CLOEXEC keeps the original descriptors out of the child's program, while the
                // copy that dup2 makes at target does not carry the flag and survives.
                if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
                // With no reader left before the child starts, its first write already meets a
                // broken pipe.
                close(ends[0]);
                posix_spawn_file_actions_adddup2(&actions, ends[1], target);
                to_close.push_back(ends[1]);
                break;
            }
        }
    };
    setup(spec.out, 1, scratch.path() / "out");
    setup(spec.err, 2, scratch.path() / "err");

    std::string program = spec.program.string();
    std::vector<std::string> words;
    words.push_back(spec.argv0.value_or(program));
    for (const std::string& argument : spec.arguments) words.push_back(argument);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop; a
    // later push_back could move them.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error number is the return value here, not errno.
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : to_close) close(fd);
    if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::to_string(failed));

    int status = 0;
    // A signal that interrupts the wait is no failure, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    // An exit code of 3 gives 3; a child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                      : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    result.out = read_file(scratch.path() / "out");
    result.err = read_file(scratch.path() / "err");
    return result;
}

}  // namespace testing_support
