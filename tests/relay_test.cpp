// The whole relay, with fake tools that record every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "test_support.hpp"

namespace ts = testing_support;
namespace fs = std::filesystem;

namespace {

// One line of the log that the fakes write: the tool's name, its decoded arguments and the
// name=value facts it noted about its surroundings.
struct ToolRun {
    std::string tool;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> facts;  // stdin, stdout, sigpipe, handles, raw

    // Facts are left out because the expected runs are built without them; tests check them
    // separately where they matter.
    bool operator==(const ToolRun& other) const { return tool == other.tool && arguments == other.arguments; }
};

// Lets failed comparisons print readable runs. The brackets make empty arguments and outer spaces
// visible.
std::ostream& operator<<(std::ostream& out, const ToolRun& run) {
    out << run.tool;
    for (const std::string& argument : run.arguments) out << " [" << argument << "]";
    return out;
}

ToolRun claude(std::vector<std::string> arguments) { return ToolRun{"claude", std::move(arguments), {}}; }
ToolRun qel(const std::string& id) { return ToolRun{"qel", {"ready", id, "--once"}, {}}; }

// Builds one script line. Empty output is written as "-", because the fake splits the line at
// white space and a missing word would shift the ones after it. line_of("hello") gives "0
// 68656c6c6f -" and a line feed.
std::string line_of(const std::string& bytes, const std::string& status = "0", const std::string& err = "-") {
    return status + " " + (bytes.empty() ? "-" : ts::hex(bytes)) + " " + (err.empty() ? "-" : ts::hex(err)) + "\n";
}

// Gives each test its own directory with the tools, the script, the place in the script and the
// log. A test chooses the tools if it needs other than both, writes the script, calls relay() and
// then reads back with runs() what was started, in order.
class Relay : public ::testing::Test {
protected:
    // Which fakes the PATH directory holds.
    void use_tools(bool with_claude, bool with_qel) {
        fs::create_directories(tools_);
        for (auto [name, wanted] : {std::pair{"claude", with_claude}, std::pair{"qel", with_qel}}) {
            std::string file = ts::is_windows() ? std::string(name) + ".exe" : name;
            // The constructor has already put both fakes in place, so a later call must take out
            // the unwanted one. Removing first also matters for the wanted one, as copy_file fails
            // on a file that exists.
            fs::remove(tools_ / file);
            if (wanted) fs::copy_file(ts::fakes_directory() / file, tools_ / file);
        }
    }

    void script(const std::string& lines) { ts::write_file(dir_.path() / "script", lines); }

    // Runs the program with the fakes; `adjust` may change how it is started.
    ts::RunResult relay(std::vector<std::string> arguments, ts::Overrides extra = {},
                        ts::Stream out = ts::Stream::capture, void (*adjust)(ts::RunSpec&) = nullptr) {
        // A test may call relay() more than once. Without the old state file the script starts
        // again at its first line, and without the old log runs() sees only the latest call. The
        // script itself stays.
        fs::remove(dir_.path() / "state");
        fs::remove(dir_.path() / "log");
        ts::RunSpec spec;
        spec.program = ts::built_program();
        spec.arguments = std::move(arguments);
        spec.environment = {{"PATH", tools_.string()},
                            {"QV_LOG", (dir_.path() / "log").string()},
                            {"QV_SCRIPT", (dir_.path() / "script").string()},
                            {"QV_STATE", (dir_.path() / "state").string()}};
        spec.environment.insert(spec.environment.end(), extra.begin(), extra.end());
        spec.out = out;
        // Comes last, so that it can override what was set above.
        if (adjust != nullptr) adjust(spec);
        return ts::run(spec);
    }

    std::vector<ToolRun> runs() const {
        std::vector<ToolRun> result;
        std::istringstream lines(ts::read_file(dir_.path() / "log"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            ToolRun run;
            words >> run.tool;
            for (std::string word; words >> word;) {
                // The colon marks an argument, followed by its hex digits. An empty argument is a
                // lone colon, so it still counts as a word and is not lost.
                if (word[0] == ':') {
                    run.arguments.push_back(ts::unhex(word.substr(1)));
                } else {
                    std::size_t equals = word.find('=');
                    run.facts[word.substr(0, equals)] = word.substr(equals + 1);
                }
            }
            result.push_back(std::move(run));
        }
        return result;
    }

    static std::vector<std::string> standard(const std::string& prompt, const std::string& id = "42") {
        return {"--id", id, "--session-id", "s-1", "--prompt", prompt};
    }

    Relay() { use_tools(true, true); }

    ts::TempDir dir_;
    // Built from dir_, which must therefore be declared first: members are initialised in the
    // order of declaration, and the constructor body already uses both.
    fs::path tools_ = dir_.path() / "tools";
};

// Eight script lines make eight polls. Four replies are passed on, which with the opening prompt
// gives five assistant runs and 13 runs in all. The last reply has text but status 5, so it ends
// the relay without being passed on.
TEST_F(Relay, RelaysEveryReplyThatIsNotBlankAndStopsAtTheFirstFailedPoll) {
    script(line_of("hello") +
           line_of("", "0", "only on stderr") +       // empty reply: blank
           line_of(" \t\r\n\v\f") +                    // ASCII white space: blank
           line_of("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8") +  // Unicode white space: blank
           line_of("  two words\r\n", "0", "noise") +  // kept whole, untouched
           line_of("\xFF") +                           // ill-formed: relayed as U+FFFD
           line_of("\xE2\x80\x8B") +                   // zero width space is not blank
           line_of("not relayed", "5"));
    ts::RunResult result = relay(standard("first prompt"));
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.out, "");
    // What the message tool wrote to stderr ("only on stderr", "noise") must not show up here.
    EXPECT_EQ(result.err, "");
    const std::vector<ToolRun> expected = {
        claude({"-p", "first prompt"}),
        qel("42"), claude({"--continue", "-p", "hello"}),
        qel("42"), qel("42"), qel("42"),
        qel("42"), claude({"--continue", "-p", "  two words\r\n"}),
        qel("42"), claude({"--continue", "-p", "\xEF\xBF\xBD"}),
        qel("42"), claude({"--continue", "-p", "\xE2\x80\x8B"}),
        qel("42"),
    };
    std::vector<ToolRun> seen = runs();
    EXPECT_EQ(seen, expected);
    for (const ToolRun& run : seen) {
        EXPECT_EQ(run.facts.at("stdin"), "end") << run;
        if (!ts::is_windows()) {
            // An ignored SIGPIPE would be inherited through exec, so the program has to give its
            // children the default back if it ignores the signal itself.
            EXPECT_EQ(run.facts.at("sigpipe"), "default") << run;
        }
    }
}

TEST_F(Relay, ChildCommandLinesOnWindows) {
    if (!ts::is_windows()) GTEST_SKIP() << "command lines are a Windows notion";
    script(line_of("say \"hi\" \\"));
    relay(standard("p q"));
    std::vector<ToolRun> seen = runs();
    // The opening prompt, a poll, the follow-up, and the poll that finds the script used up.
    ASSERT_EQ(seen.size(), 4u);
    // The program name is quoted in every one of these lines, an argument only where it needs it:
    // -p stays bare, "p q" does not.
    EXPECT_EQ(ts::unhex(seen[0].facts.at("raw")), "\"claude\" -p \"p q\"");
    EXPECT_EQ(ts::unhex(seen[1].facts.at("raw")), "\"qel\" ready 42 --once");
    // Quotes in the text become \" and the final backslash is doubled; left single, it would
    // escape the closing quote and the argument would not end there.
    EXPECT_EQ(ts::unhex(seen[2].facts.at("raw")), "\"claude\" --continue -p \"say \\\"hi\\\" \\\\\"");
    EXPECT_EQ(seen[2].arguments.back(), "say \"hi\" \\");
}

// --prompt as the last word stands for an empty prompt, unlike --id or --session-id, which demand
// a value. With an empty script the first poll fails, so one run of each tool is expected.
TEST_F(Relay, EmptyPromptAndEmptyIdTravelAsEmptyArguments) {
    script("");
    EXPECT_EQ(relay({"--id", "", "--session-id", "s", "--prompt"}).status, 0u);
    EXPECT_EQ(runs(), (std::vector<ToolRun>{claude({"-p", ""}), qel("")}));
}

// The failed start of a poll leaves no log entry; only the opening run is there.
TEST_F(Relay, MissingMessageToolEndsAfterTheFirstRun) {
    use_tools(true, false);
    ts::RunResult result = relay(standard("hi"));
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err + result.out, "");
    EXPECT_EQ(runs(), std::vector<ToolRun>{claude({"-p", "hi"})});
}

// Three lines are polled although no reply can be delivered, and the fourth poll ends the relay
// because the script is used up.
TEST_F(Relay, MissingAssistantIsNoReasonToStop) {
    use_tools(false, true);
    script(line_of("one") + line_of("") + line_of("two"));
    ts::RunResult result = relay(standard("hi"));
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err + result.out, "");
    EXPECT_EQ(runs(), (std::vector<ToolRun>{qel("42"), qel("42"), qel("42"), qel("42")}));
}

TEST_F(Relay, AssistantFailuresNeverChangeTheOutcome) {
    script(line_of("one") + line_of("two"));
    ts::RunResult result = relay(standard("hi"), {{"QV_CLAUDE_STATUS", "7"}});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(runs(), (std::vector<ToolRun>{claude({"-p", "hi"}), qel("42"), claude({"--continue", "-p", "one"}),
                                        qel("42"), claude({"--continue", "-p", "two"}), qel("42")}));
}

// The text appears twice, once from the opening run and once from the follow-up, and on both
// streams, so the program does not swallow the assistant's output.
TEST_F(Relay, AssistantSharesTheProgramsOwnStreams) {
    script(line_of("one"));
    ts::RunResult result = relay(standard("hi"), {{"QV_CLAUDE_SAY", "said;"}});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.out, "said;said;");
    EXPECT_EQ(result.err, "said;said;");
}

TEST_F(Relay, RepliesThatCannotBePassedAreDroppedAndPollingGoesOn) {
    // Past the Windows command-line limit, and past the largest single argument Linux takes.
    const std::size_t too_long = ts::is_windows() ? 40000 : 300000;
    // Windows limits the whole command line to 32767 characters, so 32000 leaves room for the name
    // and options. Linux limits one argument to 128 KiB, 131072 bytes, which 100000 stays below.
    const std::size_t fits = ts::is_windows() ? 32000 : 100000;
    // The length 3 is needed because the literal would otherwise end at its zero byte. That byte
    // is also why the reply cannot be passed: arguments end at the first zero.
    script(line_of(std::string("a\0b", 3)) + "fill 41 " + std::to_string(too_long) + " 0\n" + "fill 62 " +
           std::to_string(fits) + " 0\n" + line_of("after"));
    ts::RunResult result = relay(standard("hi"));
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err + result.out, "");
    // The three polls in a row are the proof: the replies with the zero byte and the excessive
    // length bring no assistant run, and the third, of the letter b, is delivered whole.
    EXPECT_EQ(runs(), (std::vector<ToolRun>{claude({"-p", "hi"}), qel("42"), qel("42"), qel("42"),
                                        claude({"--continue", "-p", std::string(fits, 'b')}), qel("42"),
                                        claude({"--continue", "-p", "after"}), qel("42")}));
}

// The crashing poll is logged but brings no follow-up, and the line behind it is not reached.
TEST_F(Relay, CrashingMessageToolEndsTheRelay) {
    script(line_of("one") + "crash\n" + line_of("never"));
    EXPECT_EQ(relay(standard("hi")).status, 0u);
    EXPECT_EQ(runs(), (std::vector<ToolRun>{claude({"-p", "hi"}), qel("42"), claude({"--continue", "-p", "one"}),
                                        qel("42")}));
}

// Two relays that differ in the session id, and in the order of their options, must start exactly
// the same runs. Seven are expected: the opening prompt, four polls and two follow-ups, since the
// second reply is blank.
TEST_F(Relay, SessionIdReachesNoChild) {
    script(line_of("one") + line_of(" ") + line_of("two"));
    relay({"--id", "7", "--session-id", "first-session", "--prompt", "hi"});
    std::vector<ToolRun> first = runs();
    relay({"--session-id", "second-session", "--id", "7", "--prompt", "hi"});
    std::vector<ToolRun> second = runs();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.size(), 7u);
    std::string log = ts::read_file(dir_.path() / "log");
    // The log now holds only the second relay, and it stores arguments in hex, so the id is
    // searched for in that form.
    EXPECT_EQ(log.find(ts::hex("second-session")), std::string::npos);
}

TEST_F(Relay, WithoutStandardOutputTheAssistantStillRuns) {
    script("");
    EXPECT_EQ(relay(standard("hi"), {}, ts::Stream::absent).status, 0u);
    std::vector<ToolRun> seen = runs();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], claude({"-p", "hi"}));
    // The assistant inherits the program's own streams, so the missing one is missing for it too.
    EXPECT_EQ(seen[0].facts.at("stdout"), "no");
    EXPECT_EQ(seen[1].facts.at("stdout"), "yes");  // the message tool's output is captured
}

// Started without output streams, and without any standard stream: whatever the
// program opens for a run must not land in those gaps and be taken for the child's.
TEST_F(Relay, ClosedStandardStreamsStayClosedAndNothingIsMixedUp) {
    script(line_of("first") + line_of("second"));
    for (bool input_absent : {false, true}) {
        // These lambdas capture nothing, which is what lets them convert to the plain function
        // pointer that relay() takes.
        auto no_errors = [](ts::RunSpec& spec) { spec.err = ts::Stream::absent; };
        auto no_streams = [](ts::RunSpec& spec) {
            spec.err = ts::Stream::absent;
            spec.input_absent = true;
        };
        ts::RunResult result = input_absent ? relay(standard("hi"), {}, ts::Stream::absent, no_streams)
                                            : relay(standard("hi"), {}, ts::Stream::absent, no_errors);
        EXPECT_EQ(result.status, 0u);
        std::vector<ToolRun> seen = runs();
        EXPECT_EQ(seen, (std::vector<ToolRun>{claude({"-p", "hi"}), qel("42"), claude({"--continue", "-p", "first"}),
                                              qel("42"), claude({"--continue", "-p", "second"}), qel("42")}));
        for (const ToolRun& run : seen) {
            // A child's input is at its end even in the second round, where the program has no
            // input to hand on.
            EXPECT_EQ(run.facts.at("stdin"), "end") << run;
            // The message tool has both streams, as its output is captured. The assistant must
            // find them absent; a "yes" would mean that something the program opened had taken the
            // free slot.
            EXPECT_EQ(run.facts.at("stdout"), run.tool == "qel" ? "yes" : "no") << run << " input " << input_absent;
            EXPECT_EQ(run.facts.at("stderr"), run.tool == "qel" ? "yes" : "no") << run << " input " << input_absent;
        }
    }
}

// Thousands of cycles, and nothing the program owns is left open between them.
TEST_F(Relay, SoakLeavesNoHandleBehind) {
    const int cycles = ts::running_under_wine() ? 2000 : 3000;
    std::string lines;
    // Each third reply is blank, so both kinds of cycle are covered: 3000 cycles hold 1000 blank
    // replies and 2000 that lead to a follow-up.
    for (int i = 0; i < cycles; ++i) lines += i % 3 == 0 ? line_of(" \r\n") : line_of("message " + std::to_string(i));
    script(lines);
    ts::RunResult result = relay(standard("hi"), {{"QV_COUNT_HANDLES", "1"}});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err + result.out, "");
    std::vector<ToolRun> expected = {claude({"-p", "hi"})};
    for (int i = 0; i < cycles; ++i) {
        expected.push_back(qel("42"));
        if (i % 3 != 0) expected.push_back(claude({"--continue", "-p", "message " + std::to_string(i)}));
    }
    expected.push_back(qel("42"));
    std::vector<ToolRun> seen = runs();
    std::vector<long> counts;
    for (const ToolRun& run : seen) {
        // Only polls are sampled, so that the counts compared come from the same point of the
        // cycle.
        if (run.tool == "qel") counts.push_back(std::stol(run.facts.at("handles")));
    }
    if (ts::running_under_wine() && seen != expected) {
        // Wine's process creation fails now and then (seen here as ERROR_INTERNAL_ERROR
        // from a start that Windows makes): a follow-up that could not start is dropped
        // and a poll that could not start ends the relay, both as they must be. What
        // did run must still be the expected runs in order, with nothing wrong or extra.
        std::size_t at = 0, dropped = 0;
        // Walks the expected runs while at marks the next one seen. A follow-up that does not
        // match is taken as dropped and skipped; a poll that does not match can only mean the end.
        // If the runs seen are poll, poll where poll, follow-up, poll was expected, one is dropped
        // and both are matched.
        bool ended_early = false;
        for (const ToolRun& run : expected) {
            if (at < seen.size() && seen[at] == run) {
                ++at;
            } else if (run.tool == "claude") {
                ++dropped;
            } else {
                ended_early = true;
                break;
            }
        }
        // Whatever is left over here did not fit the expected order.
        ASSERT_EQ(at, seen.size()) << "a run that was not expected, or out of order, at " << at;
        GTEST_SKIP() << "Wine failed to start some children (" << dropped << " follow-ups dropped"
                     << (ended_early ? ", and a poll, which ended the relay" : "")
                     << "); the runs that happened were the expected ones, in order";
    }
    EXPECT_EQ(seen, expected);
    ASSERT_FALSE(counts.empty());
    if (counts.front() <= 0) {
        GTEST_SKIP() << cycles << " cycles completed; the handle count cannot be checked here: the platform "
                        "reports none for the program (Wine reports 0 for every process)";
    }
    // A poll may read the count before the program has closed its copies of the
    // child's three handles, which it does just after the start returns; so compare
    // the smallest count of a stretch of polls at the start, middle and end. A handle
    // left open by each cycle would lift them by hundreds.
    auto smallest = [&](std::size_t from) {
        // Needs at least 50 counts from this position on, or the range would run past the end.
        return *std::min_element(counts.begin() + static_cast<std::ptrdiff_t>(from),
                                 counts.begin() + static_cast<std::ptrdiff_t>(from + 50));
    };
    // Makes sure the three stretches of 50 lie within the counts. A full run of 3000 cycles has
    // 3001 polls, with stretches starting at 0, 1500 and 2951.
    ASSERT_GE(counts.size(), 150u);
    EXPECT_EQ(smallest(counts.size() / 2), smallest(0));
    EXPECT_EQ(smallest(counts.size() - 50), smallest(0));
}

}  // namespace
