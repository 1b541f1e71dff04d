/*
 * Takes Windows command lines apart, puts them together, and cuts up PATH values.
 * build_command_line quotes the program name as it stands and passes each argument through
 * encode_argument, whose backslash and quote rules mirror the argument loop of split_command_line,
 * so a change on one side needs its match on the other.
 */
#include "windows_command_line.hpp"

namespace quorvel {
namespace {

// Only these two characters separate arguments; a line break is ordinary text and does not make
// encode_argument add quotes.
bool is_blank_char(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line,
                                               std::u16string_view module_path) {
    std::vector<std::u16string> items;
    if (line.empty()) {
        items.emplace_back(module_path);
        return items;
    }

    // The program's own name: quotes only toggle, backslashes are ordinary.
    std::size_t i = 0;
    // The name ends at the first blank outside quotes, so a line that begins with a blank gives an
    // empty name.
    std::u16string name;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && is_blank_char(c)) {
            break;
        } else {
            name.push_back(c);
        }
    }
    items.push_back(std::move(name));

    std::u16string current;
    bool started = false;  // an argument has begun, possibly with an empty quoted stretch
    quoted = false;
    while (i < line.size()) {
        char16_t c = line[i];
        if (!quoted && is_blank_char(c)) {
            if (started) {
                items.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is emptied before reuse.
                current.clear();
                started = false;
            }
            ++i;
            continue;
        }
        // Set before quotes are looked at, so that "" alone still counts as an empty argument.
        started = true;
        if (c == u'\\') {
            std::size_t run = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++run;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                // Backslashes before a quote count in pairs. Three of them and a quote give one
                // backslash and a literal quote, which is consumed here so that it does not toggle
                // quoting.
                current.append(run / 2, u'\\');
                if (run % 2 == 1) {
                    current.push_back(u'"');
                    ++i;
                }
                // An even run leaves the quote to be read as an ordinary quote.
            } else {
                // Without a quote after them backslashes stand for themselves, as in C:\dir.
                current.append(run, u'\\');
            }
            continue;
        }
        if (c == u'"') {
            // A doubled quote inside a quoted stretch is one literal quote, and the stretch goes
            // on: "a""b" gives a"b.
            if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                current.push_back(u'"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // An unclosed quote simply runs to the end of the line, and its argument is kept.
    if (started) items.push_back(std::move(current));
    return items;
}

std::optional<std::u16string> encode_argument(std::u16string_view argument) {
    // Without quotes an empty argument would vanish between two spaces.
    bool enclose = argument.empty();
    for (char16_t c : argument) {
        if (c == u'\0') return std::nullopt;
        if (is_blank_char(c)) enclose = true;
    }
    std::u16string out;
    out.reserve(argument.size() + 2);
    if (enclose) out.push_back(u'"');
    std::size_t backslashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // The pending backslashes are doubled and one more escapes the quote: one backslash
            // before a quote becomes three, which splitting halves back to one.
            out.append(2 * backslashes + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Before the closing quote the trailing backslashes must be doubled, or the last would escape
    // it. Unenclosed, they are followed by a space or the end and stay as they are.
    out.append(enclose ? 2 * backslashes : backslashes, u'\\');
    if (enclose) out.push_back(u'"');
    return out;
}

std::optional<std::u16string> build_command_line(std::u16string_view program,
                                                 std::span<const std::u16string> arguments) {
    std::u16string line;
    line.push_back(u'"');
    // Nothing is escaped here, since the name has no escapes when read back; it must not hold a
    // double quote.
    line.append(program);
    line.push_back(u'"');
    for (const std::u16string& argument : arguments) {
        std::optional<std::u16string> encoded = encode_argument(argument);
        if (!encoded) return std::nullopt;
        line.push_back(u' ');
        line.append(*encoded);
    }
    return line;
}

std::vector<std::u16string> split_path_list(std::u16string_view path) {
    std::vector<std::u16string> entries;
    std::u16string current;
    bool quoted = false;
    for (char16_t c : path) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u';' && !quoted) {
            if (!current.empty()) entries.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) entries.push_back(std::move(current));
    return entries;
}

std::u16string join_path(std::u16string_view directory, std::u16string_view name) {
    std::u16string out(directory);
    // An empty directory gets no separator, so the result is then just the name.
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/') out.push_back(u'\\');
    out.append(name);
    return out;
}

}  // namespace quorvel
