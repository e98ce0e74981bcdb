/*
 * Parses one `def`-style signature and feeds it to an `Fn` piece by piece. The text between the
 * outer parentheses is cut into parameters, each is reduced to name, annotation and default and
 * appended in written order, and the text after the arrow becomes the return annotation. The
 * pieces are views into the caller's text until they are copied into strings or Python objects.
 */
#include "tableops2/signature_text.hpp"

#include <stdexcept>

namespace hlv::tableops2 {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

[[noreturn]] void malformed(std::string_view text, const char* why) {
    throw std::logic_error("signature " + std::string(text) + ": " + why);
}

// Splits at the commas outside brackets: "Union[int, float]" stays whole.
std::vector<std::string_view> split_params(std::string_view list) {
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t start = 0;
    // Only a comma at depth 0 ends a piece, so "a: Union[int, float], b" gives two pieces, not
    // three.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (c == '[') ++depth;
        else if (c == ']') --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(trim(list.substr(start, i - start)));
            start = i + 1;
        }
    }
    // An empty last piece is dropped, so "()" has no parameters and a trailing comma is accepted;
    // an empty piece before a comma is kept and add_param rejects it.
    if (!trim(list.substr(start)).empty()) out.push_back(trim(list.substr(start)));
    return out;
}

py::object default_value(std::string_view literal, std::string_view text) {
    if (literal == "None") return py::none();
    if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'')
        return py::str(std::string(literal.substr(1, literal.size() - 2)));
    const std::string digits(literal);
    // The search starts after a leading minus, so "-5" passes and "1.5" does not.
    const bool integer = !digits.empty() &&
        digits.find_first_not_of("0123456789", digits.front() == '-' ? 1 : 0) == std::string::npos;
    if (!integer) malformed(text, "default is neither an integer, None nor a quoted text");
    return py::int_(std::stol(digits));
}

void add_param(Fn& fn, std::string_view param, std::string_view text) {
    std::string_view literal;
    // The default comes off first: "b: int = 10" leaves "b: int", which the colon then splits into
    // "b" and "int".
    if (const auto eq = param.find('='); eq != std::string_view::npos) {
        literal = trim(param.substr(eq + 1));
        param = trim(param.substr(0, eq));
    }
    std::string annotation;
    if (const auto colon = param.find(':'); colon != std::string_view::npos) {
        annotation = std::string(trim(param.substr(colon + 1)));
        param = trim(param.substr(0, colon));
    }
    if (param.empty()) malformed(text, "empty parameter");
    if (param.front() == '*') {
        if (!literal.empty()) malformed(text, "*args with a default");
        fn.var_args(std::string(param.substr(1)), annotation.c_str());
    } else if (literal.empty()) {
        fn.arg(std::string(param), annotation.c_str());
    } else {
        fn.arg(std::string(param), default_value(literal, text), annotation.c_str());
    }
}

}  // namespace

Fn& add_signature(Fn& fn, std::string_view text) {
    const std::string_view s = trim(text);
    const auto close = s.rfind(')');
    if (s.empty() || s.front() != '(' || close == std::string_view::npos) malformed(text, "no parameter list");
    // The opening parenthesis is at 0, so close is at least 1 and close - 1 cannot wrap.
    for (std::string_view param : split_params(s.substr(1, close - 1))) add_param(fn, param, text);
    const std::string_view rest = trim(s.substr(close + 1));
    if (rest.empty()) return fn;
    if (rest.substr(0, 2) != "->") malformed(text, "text after the parameter list");
    return fn.returns(std::string(trim(rest.substr(2))));
}

}  // namespace hlv::tableops2
