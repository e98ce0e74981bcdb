#include "tableops/filter_spark.hpp"

#include "common/errors.hpp"

#include <string_view>
#include <vector>

namespace hlv::tableops {

namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_word(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The end of the quoted text or back-ticked name that starts at `at`.
std::size_t end_of_quoted(std::string_view text, std::size_t at) {
    const char quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (quote != '`' && text[i] == '\\') ++i;
        else if (text[i] == quote) return i + 1;
    }
    return text.size();
}

bool is_quote(char c) { return c == '\'' || c == '"' || c == '`'; }

// The position of the ")" that closes the "(" at `open`, or the text's end.
std::size_t closing(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size();) {
        if (is_quote(text[i])) {
            i = end_of_quoted(text, i);
            continue;
        }
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i;
        ++i;
    }
    return text.size();
}

// The keyword arguments name=value of a call's argument text, split at the
// commas outside quotes and parentheses.
std::vector<std::pair<std::string, std::string_view>> keywords(std::string_view args) {
    std::vector<std::pair<std::string, std::string_view>> found;
    std::size_t start = 0;
    auto add = [&](std::size_t end) {
        std::string_view piece = args.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals == none) raise(PyExc_ValueError, "Filter text test takes keyword arguments only: " + std::string(piece));
        std::string name(piece.substr(0, equals));
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        found.emplace_back(name, piece.substr(equals + 1));
    };
    for (std::size_t i = 0; i < args.size();) {
        if (is_quote(args[i])) i = end_of_quoted(args, i);
        else if (args[i] == '(') i = closing(args, i) + 1;
        else if (args[i] == ',') {
            add(i);
            start = ++i;
        } else ++i;
    }
    if (args.find_first_not_of(' ', start) != none) add(args.size());
    return found;
}

struct Test {
    std::string_view written;
    const char* head;  // what the operand follows
    const char* tail;  // what follows the operand, or the pattern
    bool text;         // a text test with keyword arguments
};

const Test kTests[] = {
    {".isnull()", "(", " IS NULL)", false},
    {".notnull()", "(", " IS NOT NULL)", false},
    {".str.startswith(", "coalesce(startswith(", ")", true},
    {".str.endswith(", "coalesce(endswith(", ")", true},
    {".str.contains(", "coalesce((", ")", true},
};

std::string translate(std::string_view text);

// The SQL of `test` applied to `operand`; `args` the text test's arguments.
std::string rewritten(const Test& test, std::string operand, std::string_view args) {
    operand.erase(operand.find_last_not_of(' ') + 1);
    if (!test.text) return test.head + operand + test.tail;
    std::string pattern, missing = "false";
    for (const auto& [name, value] : keywords(args)) {
        if (name == "pat") pattern = translate(value);
        else if (name == "na") missing = translate(value);
    }
    if (pattern.empty()) raise(PyExc_ValueError, "Filter text test has no pattern: " + std::string(args));
    const bool regex = test.written == ".str.contains(";
    return test.head + operand + (regex ? " RLIKE " : ", ") + pattern + test.tail + ", " + missing + ")";
}

std::string translate(std::string_view text) {
    std::string out;
    std::size_t operand = none;  // where the last operand starts in `out`
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '.' && operand != none) {
            const Test* found = nullptr;
            for (const Test& test : kTests)
                if (text.substr(i, test.written.size()) == test.written) found = &test;
            if (found) {
                std::string_view args;
                std::size_t next = i + found->written.size();
                if (found->text) {
                    const std::size_t end = closing(text, next - 1);
                    args = text.substr(next, end - next);
                    next = end + 1;
                }
                out = out.substr(0, operand) + rewritten(*found, out.substr(operand), args);
                i = next;
                continue;
            }
        }
        const std::size_t start = out.size();
        if (is_quote(c)) {
            const std::size_t end = end_of_quoted(text, i);
            out.append(text.substr(i, end - i));
            i = end;
        } else if (c == '(') {
            const std::size_t end = closing(text, i);
            out += "(" + translate(text.substr(i + 1, end - i - 1)) + ")";
            i = end + 1;
        } else if (is_word(c)) {
            std::size_t end = i;
            while (end < text.size() && (is_word(text[end]) ||
                                         (text[end] == '.' && end + 1 < text.size() && text[end + 1] >= '0' &&
                                          text[end + 1] <= '9')))
                ++end;
            out.append(text.substr(i, end - i));
            i = end;
        } else {
            // Two signs in a row would open an SQL comment.
            if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
            out += c;
            ++i;
            if (c != ' ') operand = none;
            continue;
        }
        operand = start;
    }
    return out;
}

}  // namespace

std::string spark_filter(const std::string& query) { return translate(query); }

}  // namespace hlv::tableops
