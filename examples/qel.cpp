// An example message tool for trying quorvel: a spool directory of queued messages.
// It is not part of quorvel.
//
//   qel send <id> <text...>   queue a message for <id>
//   qel ready <id> --once     wait for the next message of <id>, print it, exit 0;
//                             exit 1 when none arrives within QEL_WAIT_SECONDS (3)
//
// Messages live under QEL_SPOOL, or a folder in the system's temporary directory.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "example_io.hpp"

namespace fs = std::filesystem;

namespace {

const char* const usage =
    "example qel: a stand-in message tool for trying quorvel; not part of quorvel.\n"
    "usage: qel send <id> <text...>   queue a message\n"
    "       qel ready <id> --once     print the next message, or exit 1 after QEL_WAIT_SECONDS (3)\n"
    "messages are kept under QEL_SPOOL (default: <temp>/qel-example-spool)\n";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path spool() {
    std::string configured = environment("QEL_SPOOL");
    return configured.empty() ? fs::temp_directory_path() / "qel-example-spool" : fs::path(configured);
}

// The id names a folder, so it must not be able to name any other path.
bool valid_id(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

int send(const std::string& id, const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
    fs::path folder = spool() / id;
    fs::create_directories(folder);
    auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    for (int serial = 0;; ++serial) {
        std::ostringstream name;
        name.width(20);
        name.fill('0');
        name << stamp;
        name << "-" << serial;
        fs::path final_name = folder / (name.str() + ".msg");
        if (fs::exists(final_name)) continue;
        fs::path partial = folder / (name.str() + ".part");
        {
            std::ofstream out(partial, std::ios::binary);
            out << text;
            if (!out) {
                std::fputs("qel: cannot write the message\n", stderr);
                return 1;
            }
        }
        fs::rename(partial, final_name);  // readers never see half a message
        return 0;
    }
}

int ready(const std::string& id) {
    std::string wait = environment("QEL_WAIT_SECONDS");
    double seconds = wait.empty() ? 3.0 : std::atof(wait.c_str());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    fs::path folder = spool() / id;
    for (;;) {
        std::error_code error;
        fs::path oldest;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".msg" && (oldest.empty() || entry.path() < oldest)) oldest = entry.path();
        }
        if (!oldest.empty()) {
            std::ifstream in(oldest, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            in.close();
            if (fs::remove(oldest, error)) {  // a competing reader may have taken it
                std::string message = text.str();
                std::fwrite(message.data(), 1, message.size(), stdout);
                return 0;
            }
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int example_main(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 3 && arguments[0] == "send" && valid_id(arguments[1])) {
        return send(arguments[1], std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    if (arguments.size() == 3 && arguments[0] == "ready" && arguments[2] == "--once" && valid_id(arguments[1])) {
        return ready(arguments[1]);
    }
    std::fputs(usage, stderr);
    if (arguments.size() >= 2 && !valid_id(arguments[1])) std::fputs("qel: an id is 1 to 64 of A-Z a-z 0-9 - _\n", stderr);
    return arguments.size() == 1 && arguments[0] == "--help" ? 0 : 2;
}
