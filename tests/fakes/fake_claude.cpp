// A stand-in for the assistant tool: records what it was given and exits with the
// status in QV_CLAUDE_STATUS (0 by default).
#include "fake_common.hpp"

int fake_main(const std::vector<std::string>& arguments) {
    fake::record("claude", arguments);
    std::string say = fake::environment("QV_CLAUDE_SAY");
    if (!say.empty()) {
        std::fputs(say.c_str(), stdout);
        std::fputs(say.c_str(), stderr);
    }
    std::string status = fake::environment("QV_CLAUDE_STATUS");
    return status.empty() ? 0 : std::atoi(status.c_str());
}
