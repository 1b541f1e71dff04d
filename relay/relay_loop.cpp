/*
 * Runs one tool on the prompt, then keeps polling another and hands each decoded answer that is
 * not blank to the first as a continued conversation.
 */
#include "relay_loop.hpp"

#include <array>

#include "child_process.hpp"
#include "text_rules.hpp"

namespace quorvel {

unsigned run_relay(const RunOptions& options) {
    // The assistant's outcome never steers the relay.
    const std::array<std::string_view, 2> first{"-p", options.prompt};
    (void)run_and_wait("claude", first);

    const std::array<std::string_view, 3> poll{"ready", options.id, "--once"};
    for (;;) {
        std::expected<ChildOutput, ChildError> answer = run_and_capture("qel", poll);
        if (!answer || answer->exit_status != 0) return exit_relay_done;
        ByteBuffer reply = decode_reply(std::move(answer->stdout_bytes));
        // A blank reply leads straight to the next poll, so no assistant run is spent on it.
        if (is_blank(reply)) continue;
        const std::array<std::string_view, 3> follow_up{"--continue", "-p", reply.view()};
        (void)run_and_wait("claude", follow_up);
    }
}

}  // namespace quorvel
