// Minimal tools for the relay benchmark, one binary under two names:
//   claude ...               exits 0 at once
//   qel ready <id> --once    answers BENCH_REPLY (default " \n") until BENCH_POLLS
//                            polls have been answered, counted in the file BENCH_STATE,
//                            then exits 1
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* name = std::strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (std::strcmp(name, "qel") != 0) return 0;
    if (argc != 4) return 2;
    const char* state = std::getenv("BENCH_STATE");
    const char* limit_text = std::getenv("BENCH_POLLS");
    const char* reply = std::getenv("BENCH_REPLY");
    if (!state || !limit_text) return 2;
    long count = 0;
    int fd = open(state, O_RDWR | O_CREAT, 0600);
    char buffer[32] = {};
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    if (got > 0) count = std::atol(buffer);
    int length = std::snprintf(buffer, sizeof buffer, "%ld\n", count + 1);
    pwrite(fd, buffer, static_cast<std::size_t>(length), 0);
    close(fd);
    if (count >= std::atol(limit_text)) return 1;
    const char* text = reply ? reply : " \n";
    return write(1, text, std::strlen(text)) >= 0 ? 0 : 1;
}
