// Writes N bytes to standard error and then M bytes to standard output, in large
// writes, for the capture benchmarks.  bench_writer <stderr bytes> <stdout bytes>
#include <unistd.h>

#include <cstdlib>
#include <string>

static void pour(int fd, std::size_t count) {
    static const std::string block(1 << 20, 'x');
    while (count > 0) {
        std::size_t piece = count < block.size() ? count : block.size();
        ssize_t written = write(fd, block.data(), piece);
        if (written <= 0) std::exit(1);
        count -= static_cast<std::size_t>(written);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    pour(2, std::strtoull(argv[1], nullptr, 10));
    pour(1, std::strtoull(argv[2], nullptr, 10));
    return 0;
}
