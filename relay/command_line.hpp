// The program's command line and its main routine.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "frame.hpp"

namespace quorvel {

struct RunOptions {
    std::string id;
    std::string session_id;
    std::string prompt;
};

struct UsageError {
    std::string message;
};

// Reads the arguments left to right and stops at the first problem.
std::expected<RunOptions, UsageError> parse_command_line(ArgumentList& arguments);

// The words with one space between neighbours.
std::string join_words(std::span<const std::string> words);

// The logic that the frame runs once: returns the process exit status.
unsigned main_routine();

}  // namespace quorvel
