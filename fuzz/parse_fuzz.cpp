// parse_command_line over arbitrary argument vectors: the input is split at NUL bytes
// into arguments, each drawn from the option names when its first byte says so.
//  - it never crashes;
//  - an accepted result is consistent with the arguments; a refusal names the first
//    problem, checked against a plain reading of the rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "wide_text.hpp"

namespace {

// The rules read directly: returns the message, or nothing when accepted.
std::optional<std::string> expected_problem(const std::vector<std::string>& arguments, std::string& id,
                                            std::string& session, std::string& prompt) {
    std::optional<std::string> i, s, p;
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& a = arguments[k];
        if (a == "--id" || a == "--session-id") {
            if (k + 1 == arguments.size()) return a + " expects a value";
            (a == "--id" ? i : s) = arguments[++k];
        } else if (a == "--prompt") {
            std::string joined;
            for (std::size_t w = k + 1; w < arguments.size(); ++w) joined += (w > k + 1 ? " " : "") + arguments[w];
            p = joined;
            break;
        } else {
            return "unknown arg: " + a;
        }
    }
    if (!i) return std::string("missing --id");
    if (!s) return std::string("missing --session-id");
    if (!p) return std::string("missing --prompt");
    id = *i;
    session = *s;
    prompt = *p;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const names[] = {"--id", "--session-id", "--prompt", "", "--ID", "--id=1", "-", "--"};
    std::vector<std::string> arguments(1);
    for (std::size_t k = 0; k < size; ++k) {
        if (data[k] == 0) {
            arguments.emplace_back();
        } else if (data[k] >= 0xF8 && arguments.back().empty()) {
            arguments.back() = names[data[k] - 0xF8];
        } else {
            arguments.back().push_back(static_cast<char>(data[k]));
        }
    }
    // Arguments must be UTF-8 here: taking one that is not is a fault of the frame,
    // checked by the end-to-end tests.
    for (std::string& argument : arguments) {
        if (!quorvel::is_well_formed_utf8(argument)) argument = "x";
    }

    std::vector<quorvel::ArgumentList::Item> items = {std::string("quorvel")};
    for (const std::string& argument : arguments) items.emplace_back(argument);
    quorvel::ArgumentList list(std::move(items));
    auto result = quorvel::parse_command_line(list);

    std::string id, session, prompt;
    std::optional<std::string> problem = expected_problem(arguments, id, session, prompt);
    if (problem.has_value() != !result.has_value()) std::abort();
    if (problem && result.error().message != *problem) std::abort();
    if (!problem && (result->id != id || result->session_id != session || result->prompt != prompt)) std::abort();
    return 0;
}
