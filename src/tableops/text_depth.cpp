#include "tableops/text_depth.hpp"

#include "tableops/formula_translate.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace hlv::tableops {

namespace {

// Binding strength of the binary operators whose chains nest down their
// left operands; and/or, the weakest, make one flat node and have none.
enum Strength : std::size_t { ternary, compare, bit_or, bit_xor, bit_and, shift, sum, product, attribute, count };

// One open bracket (or the whole text): the chains of its current argument.
struct Frame {
    std::size_t base = 0;           // the levels the bracket itself stands at
    std::size_t unary = 0;          // unary operators applying to the current operand
    std::array<std::size_t, count> run{};   // operators of each strength in the current stretch
    std::array<std::size_t, count> most{};  // the longest such run of the argument so far
    std::size_t inner = 0;          // the deepest chains of a bracket inside

    std::size_t chained() const {
        std::size_t sum = inner;
        for (std::size_t m : most) sum += m;
        return sum;
    }
    // A weaker operator ends the stretches of the stronger ones below it.
    void binary(Strength s) {
        // A comparison chain `a < b < c` is one node.
        run[s] = s == compare ? 1 : run[s] + 1;
        most[s] = std::max(most[s], run[s]);
        for (std::size_t t = s + 1; t < count; ++t) run[t] = 0;
        if (s < attribute) unary = 0;
    }
    void flat() {
        run.fill(0);
        unary = 0;
    }
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

Strength symbol_strength(const std::string& op) {
    if (op == "*" || op == "/" || op == "//" || op == "%" || op == "@") return product;
    if (op == "+" || op == "-") return sum;
    if (op == "<<" || op == ">>") return shift;
    if (op == "&") return bit_and;
    if (op == "^") return bit_xor;
    if (op == "|") return bit_or;
    if (op == ".") return attribute;
    return compare;
}

// The binary operator token at `i`: the longest of the two-character ones, or one character.
std::string binary_token(const std::string& t, std::size_t i) {
    static const char* const pairs[] = {"**", "//", "<<", ">>", "<=", ">=", "==", "!=", "<>"};
    for (const char* p : pairs)
        if (t.compare(i, 2, p) == 0) return p;
    return t.substr(i, 1);
}

class Scanner {
public:
    Scanner(const std::string& text, bool filter) : t_(text), filter_(filter) { frames_.emplace_back(); }

    TextDepth run() {
        while (i_ < t_.size()) step();
        while (frames_.size() > 1) close();
        return {deepest_, frames_.back().chained()};
    }

private:
    Frame& top() { return frames_.back(); }

    void note_level() { deepest_ = std::max(deepest_, top().base + top().unary); }

    void step() {
        const char c = t_[i_];
        // `is not` and `not in` are read from the words next to each other.
        const bool digit = std::isdigit(static_cast<unsigned char>(c));
        if (!std::isspace(static_cast<unsigned char>(c)) && (digit || !is_word_char(c))) last_word_.clear();
        if (c == '\'' || c == '"') {
            i_ = std::min(literal_end(t_, i_), t_.size());
            operand();
        } else if (t_.compare(i_, 4, "col[") == 0) {
            const std::size_t close = t_.find(']', i_);
            i_ = close == std::string::npos ? t_.size() : close + 1;
            operand();
        } else if (c == '(' || c == '[' || c == '{') {
            Frame inner;
            inner.base = top().base + top().unary + 1;
            frames_.push_back(inner);
            after_operand_ = false;
            note_level();
            ++i_;
        } else if ((c == ')' || c == ']' || c == '}') && frames_.size() > 1) {
            close();
            ++i_;
            after_operand_ = true;
        } else if (c == ',' || c == ':') {
            top().flat();
            after_operand_ = false;
            ++i_;
        } else if (digit || (c == '.' && !after_operand_ && i_ + 1 < t_.size() &&
                             std::isdigit(static_cast<unsigned char>(t_[i_ + 1])))) {
            number();
        } else if (is_word_char(c)) {
            word();
        } else if (std::string("+-*/%@&|^~<>=!.").find(c) != std::string::npos) {
            symbol();
        } else {
            ++i_;
        }
    }

    void operand() {
        after_operand_ = true;
        note_level();
    }

    void close() {
        const std::size_t chained = top().chained();
        frames_.pop_back();
        top().inner = std::max(top().inner, chained);
    }

    // A number, its exponent's sign included.
    void number() {
        for (++i_; i_ < t_.size() && (is_word_char(t_[i_]) || t_[i_] == '.' ||
                                      ((t_[i_] == '+' || t_[i_] == '-') && (t_[i_ - 1] == 'e' || t_[i_ - 1] == 'E')));
             ++i_) {
        }
        operand();
    }

    void word() {
        const std::size_t start = i_;
        while (i_ < t_.size() && is_word_char(t_[i_])) ++i_;
        const std::string w = t_.substr(start, i_ - start);
        const std::string before = last_word_;
        last_word_ = w;
        if (w == "and" || w == "or") {
            top().flat();
        } else if (w == "not") {
            // `is not` and `not in` are comparisons; otherwise `not` is unary.
            if (next_word() == "in") {
                top().binary(compare);
            } else if (before != "is") {
                ++top().unary;
                note_level();
            }
        } else if (w == "in" || w == "is") {
            if (before != "not") top().binary(compare);
        } else if (w == "if" || w == "else") {
            top().binary(ternary);
        } else {
            return operand();
        }
        after_operand_ = false;
    }

    std::string next_word() const {
        std::size_t j = i_;
        while (j < t_.size() && std::isspace(static_cast<unsigned char>(t_[j]))) ++j;
        std::size_t end = j;
        while (end < t_.size() && is_word_char(t_[end])) ++end;
        return t_.substr(j, end - j);
    }

    void symbol() {
        const char c = t_[i_];
        if (!after_operand_ || c == '~') {
            // A sign or `~`, one level each.
            ++top().unary;
            note_level();
            ++i_;
            return;
        }
        const std::string op = binary_token(t_, i_);
        i_ += op.size();
        after_operand_ = false;
        if (op == "**") {
            // `**` groups from the right: its exponent nests one level
            // deeper, as a unary operator's operand does.
            ++top().unary;
            return note_level();
        }
        const bool flat_in_filter = filter_ && (op == "&" || op == "|");
        if (flat_in_filter) top().flat();
        else top().binary(symbol_strength(op));
    }

    const std::string& t_;
    bool filter_;
    std::size_t i_ = 0;
    std::vector<Frame> frames_;
    std::size_t deepest_ = 0;
    bool after_operand_ = false;
    std::string last_word_;
};

}  // namespace

TextDepth text_depth(const std::string& text, bool filter) { return Scanner(text, filter).run(); }

}  // namespace hlv::tableops
