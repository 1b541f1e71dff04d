// Child-process costs, each measured side by side with a bare loop of the platform's
// own calls in the same run, printed as medians and ratios:
//   overhead    run_and_capture of a trivial program against posix_spawnp + two
//               pipes + poll + waitpid
//   throughput  capturing 256 MiB (half on stderr first, then half on stdout) against
//               a read loop into preallocated buffers
//   memory      peak resident memory of a process that captures N bytes
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The bare platform loop: spawn with two pipes, read both to their end, wait.
// `into` gives, per stream, a preallocated buffer to fill, or null to discard.
std::size_t bare_capture(std::vector<std::string> words, char* out_buffer, char* err_buffer) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
    // The pipe size that run_and_capture moves to once a child fills its pipe.
    fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(err[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    static char scratch[64 * 1024];
    std::size_t total = 0, out_at = 0, err_at = 0;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char* base = i == 0 ? out_buffer : err_buffer;
            std::size_t& at = i == 0 ? out_at : err_at;
            char* target = base ? base + at : scratch;
            ssize_t got = read(fds[i].fd, target, base ? 1 << 20 : sizeof scratch);
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                at += base ? static_cast<std::size_t>(got) : 0;
                total += static_cast<std::size_t>(got);
            }
        }
    }
    int status;
    waitpid(pid, &status, 0);
    return total;
}

std::string writer_path() {
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "bench_writer").string();
}

void overhead() {
    constexpr int rounds = 400;
    std::vector<double> ours, bare;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto result = quorvel::run_and_capture("true", std::array<std::string_view, 0>{});
        ours.push_back(seconds_since(start));
        if (!result || result->exit_status != 0) std::abort();
        start = Clock::now();
        bare_capture({"true"}, nullptr, nullptr);
        bare.push_back(seconds_since(start));
    }
    double a = median(ours), b = median(bare);
    std::printf("overhead   run_and_capture(true): median %.1f us, bare spawn+pipes+poll+wait: %.1f us, ratio %.3f (target <= 1.10)\n",
                a * 1e6, b * 1e6, a / b);
}

// Against two baselines: buffers allocated fresh for each run (untouched, so the run
// pays for its page faults as capture does), and buffers already touched by earlier
// runs (the bare minimum: no allocation cost at all).
void throughput() {
    constexpr std::size_t half = 128u << 20;
    const std::string writer = writer_path();
    const std::string count = std::to_string(half);
    std::vector<char> warm_out(half), warm_err(half);
    std::vector<double> ours, fresh, warm;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto result = quorvel::run_and_capture(writer, std::array<std::string_view, 2>{count, count});
        ours.push_back(seconds_since(start));
        if (!result || result->stdout_bytes.size() != half || result->stderr_bytes.size() != half) std::abort();

        char* out_buffer = static_cast<char*>(std::malloc(half));
        char* err_buffer = static_cast<char*>(std::malloc(half));
        start = Clock::now();
        std::size_t got = bare_capture({writer, count, count}, out_buffer, err_buffer);
        fresh.push_back(seconds_since(start));
        std::free(out_buffer);
        std::free(err_buffer);
        if (got != 2 * half) std::abort();

        start = Clock::now();
        got = bare_capture({writer, count, count}, warm_out.data(), warm_err.data());
        warm.push_back(seconds_since(start));
        if (got != 2 * half) std::abort();
    }
    double a = median(ours), b = median(fresh), c = median(warm);
    std::printf("throughput 256 MiB captured: median %.3f s (%.0f MiB/s); bare read loop into fresh preallocated "
                "buffers %.3f s, ratio %.3f (target <= 1.30); into already-touched buffers %.3f s, ratio %.3f\n",
                a, 256 / a, b, a / b, c, a / c);
}

int measure_rss(std::size_t total) {
    const std::string writer = writer_path();
    const std::string half = std::to_string(total / 2);
    auto result = quorvel::run_and_capture(writer, std::array<std::string_view, 2>{half, half});
    if (!result) return 1;
    // VmHWM belongs to this process image alone; ru_maxrss would also count the
    // parent's memory, shared until the exec.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long peak_kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1) break;
    }
    if (status) std::fclose(status);
    std::printf("%ld %zu\n", peak_kib, result->stdout_bytes.size() + result->stderr_bytes.size());
    return 0;
}

void memory() {
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    for (std::size_t mib : {64u, 256u, 512u}) {
        std::size_t total = static_cast<std::size_t>(mib) << 20;
        const std::string argument = std::to_string(total);
        auto result = quorvel::run_and_capture(self, std::array<std::string_view, 2>{"--rss", argument});
        if (!result || result->exit_status != 0) std::abort();
        long peak_kib = 0;
        std::size_t captured = 0;
        std::sscanf(std::string(result->stdout_bytes.view()).c_str(), "%ld %zu", &peak_kib, &captured);
        double peak_mib = static_cast<double>(peak_kib) / 1024.0;
        double limit = 1.25 * static_cast<double>(mib) + 16.0;
        std::printf("memory     capturing %4zu MiB: peak resident %.1f MiB, limit 1.25 N + 16 MiB = %.1f MiB, %s\n", mib,
                    peak_mib, limit, peak_mib <= limit ? "within" : "OVER");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--rss") return measure_rss(std::strtoull(argv[2], nullptr, 10));
    overhead();
    throughput();
    memory();
    return 0;
}
