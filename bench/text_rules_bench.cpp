// Throughput of decode_reply and is_blank against memcpy of the same buffer, and the
// number of heap calls each operation makes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "text_rules.hpp"

extern "C" {
// glibc's own entry points. The replacements below forward to these, because calling malloc from
// inside malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
// Runs up over the whole process, so a benchmark reads it before its loop and reports the
// difference.
std::size_t heap_calls = 0;
}

// Every allocation in the process passes through here, so that heap calls can be
// counted around the measured operation.
extern "C" void* malloc(std::size_t size) {
    ++heap_calls;
    return __libc_malloc(size);
}
// Counted like malloc because ByteBuffer gets all its memory through realloc.
extern "C" void* realloc(void* block, std::size_t size) {
    ++heap_calls;
    return __libc_realloc(block, size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    ++heap_calls;
    return __libc_calloc(count, size);
}
// Not counted: the figure covers requests for memory, not releases.
extern "C" void free(void* block) { __libc_free(block); }

namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

std::string ascii_text() {
    std::string text(mebibyte, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::string mixed_text() {
    // Two-, three- and four-byte characters in turn, with a little ASCII between.
    const std::string pieces[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "a"};
    std::string text;
    // The fixed seed gives the same text on every run, so results can be compared.
    std::mt19937 random(7);
    while (text.size() < mebibyte - 4) text += pieces[random() % 4];
    return text;
}

// Puts 0xFF, a byte that never occurs in UTF-8, at offsets 63, 127, 191 and so on: 16384 bad bytes
// in the mebibyte, each after 63 good ones.
std::string ill_formed_text() {
    std::string text = ascii_text();
    for (std::size_t i = 63; i < text.size(); i += 64) text[i] = '\xFF';
    return text;
}

std::string white_space() {
    const std::string pieces[] = {" ", "\t", "\r\n", "\xC2\xA0", "\xE3\x80\x80"};
    std::string text;
    // The longest piece has three bytes, so stopping at `mebibyte - 3` keeps the text from passing
    // one mebibyte.
    for (std::size_t i = 0; text.size() < mebibyte - 3; ++i) text += pieces[i % 5];
    return text;
}

// `bytes` is the input size of one iteration, while `calls` is the total over all iterations and
// is divided here.
void report(benchmark::State& state, std::size_t bytes, std::size_t calls) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["heap_calls_per_op"] =
        benchmark::Counter(static_cast<double>(calls) / static_cast<double>(state.iterations()));
}

void memcpy_ceiling(benchmark::State& state, const std::string& input) {
    std::string target(input.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), input.data(), input.size());
        // Together with ClobberMemory this makes the copied bytes count as used, so the compiler
        // can't drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    report(state, input.size(), 0);
}

// Well-formed input: the buffer goes in and comes back out, with no copy.
void decode_well_formed(benchmark::State& state, const std::string& input) {
    // Filled before the counter is read, so this copy's allocation stays out of the result.
    quorvel::ByteBuffer buffer(input);
    std::size_t before = heap_calls;
    for (auto _ : state) {
        // Each round decodes the previous round's output, which works as a repeated measurement
        // only while decoding leaves the text unchanged; the size check after the loop tests for
        // that.
        buffer = quorvel::decode_reply(std::move(buffer));
        benchmark::DoNotOptimize(buffer.data());
    }
    report(state, input.size(), heap_calls - before);
    if (buffer.size() != input.size()) state.SkipWithError("well-formed input changed");
}

// Ill-formed input is rebuilt; each round also copies the input into a fresh buffer.
void decode_ill_formed(benchmark::State& state, const std::string& input) {
    std::size_t before = heap_calls;
    for (auto _ : state) {
        // Building the buffer from `input` takes one realloc, so heap_calls_per_op includes one
        // call per round that is not decoding work.
        quorvel::ByteBuffer text = quorvel::decode_reply(quorvel::ByteBuffer(input));
        benchmark::DoNotOptimize(text.data());
    }
    report(state, input.size(), heap_calls - before);
}

void blank(benchmark::State& state, const std::string& input) {
    std::size_t before = heap_calls;
    for (auto _ : state) {
        bool result = quorvel::is_blank(input);
        benchmark::DoNotOptimize(result);
        // A wrong answer marks the benchmark as failed, so a fast but incorrect scan can't pass as
        // a result.
        if (!result) state.SkipWithError("white space judged not blank");
    }
    report(state, input.size(), heap_calls - before);
}

// Built during static initialisation, before main runs, so generating the inputs is never part of
// a measurement.
const std::string ascii = ascii_text();
const std::string mixed = mixed_text();
const std::string ill_formed = ill_formed_text();
const std::string spaces = white_space();

// Each input is registered first with memcpy_ceiling and then with the operation under test, so
// each throughput can be read against a plain copy of the same bytes.
BENCHMARK_CAPTURE(memcpy_ceiling, ascii_1MiB, ascii);
BENCHMARK_CAPTURE(decode_well_formed, ascii_1MiB, ascii);
BENCHMARK_CAPTURE(memcpy_ceiling, mixed_1MiB, mixed);
BENCHMARK_CAPTURE(decode_well_formed, mixed_1MiB, mixed);
BENCHMARK_CAPTURE(memcpy_ceiling, ill_formed_every_64_1MiB, ill_formed);
BENCHMARK_CAPTURE(decode_ill_formed, ill_formed_every_64_1MiB, ill_formed);
BENCHMARK_CAPTURE(memcpy_ceiling, white_space_1MiB, spaces);
BENCHMARK_CAPTURE(blank, white_space_1MiB, spaces);

}  // namespace

BENCHMARK_MAIN();
