// An example assistant for trying quorvel: it only shows what it was asked.
// It is not part of quorvel and talks to no real assistant.
#include <cstring>

#include "example_io.hpp"

int example_main(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "-p") {
        std::printf("[example claude] new conversation, prompt: %s\n", arguments[1].c_str());
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "--continue" && arguments[1] == "-p") {
        std::printf("[example claude] continuing with: %s\n", arguments[2].c_str());
        return 0;
    }
    std::fputs(
        "example claude: a stand-in assistant for trying quorvel; not part of quorvel.\n"
        "usage: claude -p <prompt>\n"
        "       claude --continue -p <message>\n",
        stderr);
    return arguments.size() == 1 && arguments[0] == "--help" ? 0 : 2;
}
