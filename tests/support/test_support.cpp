/*
 * Finds the built program, test programs and fakes by their place relative to the test's own
 * directory, and supplies the scratch directories, exact file access and hex conversion that the
 * tests share.
 */
#include "test_support.hpp"

#include "hex.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::filesystem::path built_program() {
    return own_directory().parent_path() / "bin" / (is_windows() ? "quorvel.exe" : "quorvel");
}

std::filesystem::path test_program(const std::string& name) {
    return own_directory() / (is_windows() ? name + ".exe" : name);
}

std::filesystem::path fakes_directory() { return own_directory() / "fakes"; }

char path_separator() { return is_windows() ? ';' : ':'; }

TempDir::TempDir() {
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // Process id, clock and a counter together keep names apart, between test processes running at
    // once and between directories made in one process.
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-test-" + std::to_string(process_id()) + "-" + std::to_string(stamp) + "-" +
             std::to_string(serial++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, which leaves the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string hex(const std::string& bytes) { return hex_text::encode(bytes); }

std::string unhex(const std::string& digits) { return hex_text::decode(digits); }

}  // namespace testing_support
