/*
 * Turns the process arguments into options for run_relay, whose return value becomes the exit
 * status. parse_command_line pulls one argument at a time and checks for missing options at the
 * end, so options may come in any order, except that --prompt takes everything after it. A problem
 * travels back as a UsageError, which main_routine prints before returning the usage status.
 */
#include "command_line.hpp"

#include <optional>
#include <vector>

#include "relay_loop.hpp"

namespace quorvel {

std::string join_words(std::span<const std::string> words) {
    if (words.empty()) return {};
    // One space per gap: three words need two. The empty list has returned already, since 0 - 1
    // would wrap around.
    std::size_t total = words.size() - 1;
    for (const std::string& word : words) total += word.size();
    std::string joined;
    joined.reserve(total);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) joined.push_back(' ');
        joined.append(words[i]);
    }
    return joined;
}

std::expected<RunOptions, UsageError> parse_command_line(ArgumentList& arguments) {
    std::optional<std::string> id;
    std::optional<std::string> session_id;
    std::optional<std::string> prompt;

    while (std::optional<std::string> argument = next_argument(arguments)) {
        if (*argument == "--id" || *argument == "--session-id") {
            // The next argument is taken whatever it looks like, so "--id --prompt" sets the id to
            // "--prompt". A repeated option replaces the earlier value.
            std::optional<std::string> value = next_argument(arguments);
            if (!value) return std::unexpected(UsageError{*argument + " expects a value"});
            (*argument == "--id" ? id : session_id) = std::move(*value);
        } else if (*argument == "--prompt") {
            std::vector<std::string> words;
            while (std::optional<std::string> word = next_argument(arguments)) words.push_back(std::move(*word));
            // With no words after it the prompt is empty but still counts as given.
            prompt = join_words(words);
        } else {
            return std::unexpected(UsageError{"unknown arg: " + *argument});
        }
    }

    if (!id) return std::unexpected(UsageError{"missing --id"});
    if (!session_id) return std::unexpected(UsageError{"missing --session-id"});
    if (!prompt) return std::unexpected(UsageError{"missing --prompt"});
    return RunOptions{std::move(*id), std::move(*session_id), std::move(*prompt)};
}

unsigned main_routine() {
    ArgumentList arguments = ArgumentList::from_process();
    std::expected<RunOptions, UsageError> options = parse_command_line(arguments);
    if (!options) {
        write_to_stderr("quorvel: " + options.error().message + "\n");
        return exit_usage_error;
    }
    return run_relay(*options);
}

}  // namespace quorvel
