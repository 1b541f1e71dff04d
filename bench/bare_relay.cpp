// The relay's sequence of child runs with nothing but the platform's calls: the first
// run, then polls with two pipes read by poll, a follow-up for every reply that is not
// ASCII white space. The baseline for the relay benchmark.
//   bare_relay <id> <prompt>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Passed to posix_spawnp in run, so each child gets this process's environment as it stands.
extern char** environ;

namespace {

// Returns the child's exit code, 128 plus the signal number if a signal ended it (9 gives 137), or
// -1 if the spawn failed. With `out` null the child shares this process's output streams;
// otherwise its stdout is appended to `*out` and its stderr is read and dropped.
int run(std::vector<std::string> words, std::string* out) {
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    if (out) {
        pipe2(out_pipe, O_CLOEXEC);
        pipe2(err_pipe, O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    std::vector<char*> argv;
    // The pointers refer to the storage of `words`, a by-value parameter that outlives the spawn
    // call.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(null_fd);
    if (out) {
        // While this process held a write end, read would never report end of file and the loop
        // below would not finish.
        close(out_pipe[1]);
        close(err_pipe[1]);
    }
    if (failed != 0) {
        if (out) {
            close(out_pipe[0]);
            close(err_pipe[0]);
        }
        return -1;
    }
    if (out) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        int open_count = 2;
        char buffer[65536];
        while (open_count > 0) {
            poll(fds, 2, -1);
            for (pollfd& entry : fds) {
                if (entry.fd < 0 || entry.revents == 0) continue;
                // Stderr is drained too, since a child blocks once a pipe nobody reads is full.
                ssize_t got = read(entry.fd, buffer, sizeof buffer);
                if (got <= 0) {
                    close(entry.fd);
                    // poll ignores negative descriptors, so a finished stream no longer wakes the
                    // loop.
                    entry.fd = -1;
                    --open_count;
                } else if (entry.fd == out_pipe[0]) {
                    out->append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    run({"claude", "-p", argv[2]}, nullptr);
    for (;;) {
        std::string reply;
        // The loop's only way out: a nonzero exit, or -1 from a failed spawn, ends the relay with
        // status 0.
        if (run({"qel", "ready", argv[1], "--once"}, &reply) != 0) return 0;
        // An empty reply also gives npos, so it is polled past just like " \n".
        if (reply.find_first_not_of(" \t\r\n\v\f") == std::string::npos) continue;
        run({"claude", "--continue", "-p", reply}, nullptr);
    }
}
