// The built program and the frame, run as a user would run them.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.hpp"

namespace ts = testing_support;

namespace {

// The directory is a local of this function, so it exists until the run is over and is removed on
// return.
ts::RunResult run_program(std::vector<std::string> arguments, ts::Stream err = ts::Stream::capture) {
    ts::TempDir empty;  // a PATH with no child programs in it
    ts::RunSpec spec;
    spec.program = ts::built_program();
    spec.arguments = std::move(arguments);
    spec.environment = {{"PATH", empty.path().string()}};
    spec.err = err;
    return ts::run(spec);
}

ts::RunResult run_probe(std::vector<std::string> arguments) {
    ts::RunSpec spec;
    spec.program = ts::test_program("frame_probe");
    spec.arguments = std::move(arguments);
    return ts::run(spec);
}

// "\nthread 'main' ({id}) panicked at {file}:{line}:{column}:\n{message}\n{note}"
const std::regex fault_report(
    "\nthread 'main' \\([0-9]+\\) panicked at [^:\n]+\\.[ch]pp:[0-9]+:[0-9]+:\n([^\n]*)\n"
    "note: [^\n]*\n");

// The message is kept without the "quorvel: " prefix and the line feed, which the test adds when
// it compares.
struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;
};

// The cases also fix which complaint wins. With nothing given, --id is reported first; an unknown
// argument is reported even while --session-id and --prompt are still missing; and --id=1 is not
// split at the equals sign but is unknown as a whole.
TEST(UsageErrors, OneExactLineAndStatusTwo) {
    const std::vector<UsageCase> cases = {
        // One of each message; the parser's own tests hold the full table of cases.
        {{}, "missing --id"},
        {{"--id", "1"}, "missing --session-id"},
        {{"--id", "1", "--session-id", "s"}, "missing --prompt"},
        {{"--session-id", "s", "--id"}, "--id expects a value"},
        {{"--id", "1", "--session-id"}, "--session-id expects a value"},
        {{"--id=1", "--session-id", "s"}, "unknown arg: --id=1"},
        {{""}, "unknown arg: "},
        {{"a b", "--id", "1"}, "unknown arg: a b"},
        {{"--id", "1", "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD"}, "unknown arg: \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD"},
    };
    for (const UsageCase& c : cases) {
        ts::RunResult result = run_program(c.arguments);
        EXPECT_EQ(result.status, 2u) << c.message;
        EXPECT_EQ(result.err, "quorvel: " + c.message + "\n");  // LF only, UTF-8 bytes
        EXPECT_EQ(result.out, "");
    }
}

// With no stderr at all the message is lost, yet the status stays that of a usage error. The next
// test has a stream that exists but fails when written to, and there the status is 101 instead.
TEST(UsageErrors, MissingStandardErrorStillGivesStatusTwo) {
    ts::RunResult result = run_program({"--id"}, ts::Stream::absent);
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.out, "");
}

TEST(UsageErrors, BrokenStandardErrorPipeIsAnInternalFault) {
    ts::RunResult result = run_program({"--bogus"}, ts::Stream::broken_pipe);
    EXPECT_EQ(result.status, 101u);
    EXPECT_EQ(result.out, "");
}

// The PATH directory is empty, so neither the assistant nor the message tool can be started. That
// must count as a normal end, with nothing written to either stream.
TEST(AcceptedCommandLine, NoMessageToolEndsQuietlyWithStatusZero) {
    ts::RunResult result = run_program({"--id", "1", "--session-id", "s", "--prompt", "hello"});
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
}

// Malformed arguments: an unpaired surrogate on Windows, bytes that are not UTF-8
// elsewhere. Each case is the command line after the program's own name.
struct MalformedCase {
    // Starts with a space, because it is appended directly to the quoted program name. It is
    // UTF-16 since a lone surrogate has no valid UTF-8 form.
    std::u16string windows_tail;
    std::vector<std::string> posix_arguments;
    std::uint32_t status;
};

// A malformed argument is a fault only once the parser takes it. In the second case all options
// are complete and the bad argument still gives 101, because the parser goes on to it. In the
// third, --bogus ends parsing first, so the bad argument behind it is never looked at and the
// status is 2.
TEST(MalformedArguments, FaultWhenTakenUsageErrorWhenNever) {
    const std::vector<MalformedCase> cases = {
        {u" --id \xD800", {"--id", "\xFF"}, 101},
        {u" --id 1 --session-id s --prompt ok a\xDC01z", {"--id", "1", "--session-id", "s", "--prompt", "ok", "a\xC3z"}, 101},
        {u" --bogus \xD800", {"--bogus", "\xFF"}, 2},
    };
    for (const MalformedCase& c : cases) {
        ts::RunSpec spec;
        spec.program = ts::built_program();
        if (ts::is_windows()) {
            spec.raw_command_line = u"\"quorvel\"" + c.windows_tail;
        } else {
            spec.arguments = c.posix_arguments;
        }
        ts::TempDir empty;
        spec.environment = {{"PATH", empty.path().string()}};
        ts::RunResult result = ts::run(spec);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        if (c.status == 2) {
            EXPECT_EQ(result.err, "quorvel: unknown arg: --bogus\n");
            continue;
        }
        // The match points into result.err, so that string must stay alive and unchanged while
        // match is used.
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.err, match, fault_report)) << result.err;
        // The report must show the bad unit escaped and the good text around it as it was. In the
        // second case C3 opens a two-byte sequence, but z cannot continue it, so only C3 is
        // escaped: "a\x{c3}z".
        const std::string expected_bad = ts::is_windows() ? (c.windows_tail.find(u'\xD800') != std::u16string::npos
                                                                 ? "\"\\u{d800}\""
                                                                 : "\"a\\u{dc01}z\"")
                                                          : (c.posix_arguments.back() == "\xFF" ? "\"\\x{ff}\""
                                                                                               : "\"a\\x{c3}z\"");
        EXPECT_NE(match[1].str().find(expected_bad), std::string::npos) << match[1].str();
    }
}

// --bogus alone would give status 2. Getting 101 shows that the malformed program name is found
// before the option is judged.
TEST(MalformedArguments, ProgramNameIsCheckedBeforeAnyOption) {
    ts::RunSpec spec;
    spec.program = ts::built_program();
    if (ts::is_windows()) {
        spec.raw_command_line = u"\"quor\xD800vel\" --bogus";
    } else {
        spec.argv0 = "quor\xFFvel";
        spec.arguments = {"--bogus"};
    }
    ts::RunResult result = ts::run(spec);
    EXPECT_EQ(result.status, 101u);
    EXPECT_TRUE(std::regex_match(result.err, fault_report)) << result.err;
}

// The line lacks even a program name; the result must be the same as for a program started without
// arguments.
TEST(CommandLineSplitting, EmptyWindowsCommandLineHasNoArguments) {
    if (!ts::is_windows()) GTEST_SKIP() << "POSIX programs receive their arguments already split";
    if (ts::running_under_wine()) {
        GTEST_SKIP() << "Wine rewrites an empty command line into the quoted program path";
    }
    ts::RunSpec spec;
    spec.program = ts::built_program();
    spec.raw_command_line = u"";
    ts::RunResult result = ts::run(spec);
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.err, "quorvel: missing --id\n");
}

// Inside the quotes, \" and a doubled quote both stand for one literal quote. So ""c""" gives "c"
// with its quotes, and the last of the three closing marks ends the argument. The trailing tab is
// only a separator and must not produce another argument.
TEST(CommandLineSplitting, QuotedArgumentsReachTheParserWhole) {
    if (!ts::is_windows()) GTEST_SKIP() << "POSIX programs receive their arguments already split";
    ts::RunSpec spec;
    spec.program = ts::built_program();
    spec.raw_command_line = u"\"quorvel\"  \"a \\\"b\\\" \"\"c\"\"\"\t";
    ts::RunResult result = ts::run(spec);
    EXPECT_EQ(result.status, 2u);
    EXPECT_EQ(result.err, "quorvel: unknown arg: a \"b\" \"c\"\n");
}

TEST(Frame, InternalFaultReportAndStatus101) {
    ts::RunResult result = run_probe({"fault"});
    EXPECT_EQ(result.status, 101u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.err, match, fault_report)) << result.err;
    EXPECT_EQ(match[1].str(), "probe fault");
    EXPECT_EQ(result.out, "");
}

// The standard string refuses a size above max_size() by throwing, while the program's own buffer
// has its own check; both must come out as the same message and status.
TEST(Frame, CapacityOverflowIsAnInternalFault) {
    // Past the largest size in the program's own buffer, and in a standard container.
    for (std::string what : {"capacity", "length"}) {
        ts::RunResult result = run_probe({what});
        EXPECT_EQ(result.status, 101u) << what;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(result.err, match, fault_report)) << what << ": " << result.err;
        EXPECT_EQ(match[1].str(), "capacity overflow");
    }
}

TEST(Frame, AllocationFailureEndsAbnormally) {
    ts::RunResult result = run_probe({"alloc"});
    // Off Windows, death by a signal is expected as 128 plus the signal number, so SIGABRT gives
    // 134.
    EXPECT_EQ(result.status, ts::is_windows() ? 0xC0000409u : 128u + 6u);  // fail-fast / SIGABRT
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer warns of the refused request before the program's own line.
    result.err = std::regex_replace(result.err, std::regex("^==[0-9]+==WARNING[^\n]*\n"), "");
#endif
    // The number is 2 to the power 62, the size the probe asks for. This report has no thread
    // line, so fault_report would not match it.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("memory allocation of 4611686018427387904 bytes failed\nnote: [^\n]*\n")))
        << result.err;
}

TEST(Frame, StackOverflowReportsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer takes over stack overflows";
#endif
    ts::RunResult result = run_probe({"overflow"});
    EXPECT_EQ(result.status, ts::is_windows() ? 0xC00000FDu : 128u + 11u);  // SIGSEGV off Windows
    // regex_match must cover the whole text, so a message or a note after this line would fail the
    // test.
    EXPECT_TRUE(std::regex_match(result.err, std::regex("\nthread 'main' \\([0-9]+\\) has overflowed its stack\n")))
        << result.err;
}

// Besides the statuses, checks that UTF-8 bytes reach stderr unaltered, without conversion to
// another code page.
TEST(Frame, StatusesGoToExitUnchanged) {
    EXPECT_EQ(run_probe({"status", "0"}).status, 0u);
    EXPECT_EQ(run_probe({"status", "2"}).status, 2u);
    ts::RunResult written = run_probe({"write", "\xC3\xA9\n"});
    EXPECT_EQ(written.err, "\xC3\xA9\n");
}

}  // namespace
