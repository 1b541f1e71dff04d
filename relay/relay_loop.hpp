// The relay between the assistant tool and the message tool.
#pragma once

#include "command_line.hpp"

namespace quorvel {

// Runs the assistant on the prompt, then relays every message that is not blank
// until a poll of the message tool fails. Always returns 0.
unsigned run_relay(const RunOptions& options);

}  // namespace quorvel
