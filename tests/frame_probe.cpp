// The program frame with logic of the tests' choosing, for the fatal paths that the
// real program has no way to reach on purpose.
#include <cstdint>
#include <new>
#include <string>

#include "byte_buffer.hpp"
#include "frame.hpp"

namespace {

volatile std::uint64_t sink = 0;

[[gnu::noinline]] std::uint64_t recurse(std::uint64_t depth) {
    volatile char frame[512];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    sink = sink + frame[(depth * 7) % sizeof frame];
    if (sink == 1) return 0;  // never true in practice; keeps the compiler from proving endless recursion
    return recurse(depth + 1) + frame[0];
}

unsigned probe_logic() {
    quorvel::ArgumentList arguments = quorvel::ArgumentList::from_process();
    std::string what = quorvel::next_argument(arguments).value_or("");
    if (what == "fault") quorvel::raise_internal_fault("probe fault");
    if (what == "overflow") return static_cast<unsigned>(recurse(0));
    if (what == "alloc") {
        void* block = ::operator new(std::size_t{1} << 62);  // more than any address space
        sink = reinterpret_cast<std::uintptr_t>(block);
        return 0;
    }
    if (what == "capacity") {
        quorvel::ByteBuffer buffer;
        buffer.append("x");
        buffer.reserve(SIZE_MAX);
        return 0;
    }
    if (what == "length") {
        std::string text;
        text.reserve(text.max_size() + 1);  // refused by the container itself
        return 0;
    }
    if (what == "write") {
        quorvel::write_to_stderr(quorvel::next_argument(arguments).value_or(""));
        return 0;
    }
    if (what == "status") return static_cast<unsigned>(std::stoul(quorvel::next_argument(arguments).value_or("0")));
    return 64;
}

}  // namespace

int main(int argc, char** argv) { quorvel::run_frame(probe_logic, argc, argv); }
