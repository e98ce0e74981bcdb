#include "tableops/filter_spark.hpp"

#include "common/errors.hpp"

#include <algorithm>
#include <cctype>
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

using Names = std::vector<std::string>;

std::string translate(std::string_view text, const Names& texts);

// The SQL of `test` applied to `operand`; `args` the text test's arguments.
std::string rewritten(const Test& test, std::string operand, std::string_view args, const Names& texts) {
    operand.erase(operand.find_last_not_of(' ') + 1);
    if (!test.text) return test.head + operand + test.tail;
    std::string pattern, missing = "false";
    for (const auto& [name, value] : keywords(args)) {
        if (name == "pat") pattern = translate(value, texts);
        else if (name == "na") missing = translate(value, texts);
    }
    if (pattern.empty()) raise(PyExc_ValueError, "Filter text test has no pattern: " + std::string(args));
    const bool regex = test.written == ".str.contains(";
    return test.head + operand + (regex ? " RLIKE " : ", ") + pattern + test.tail + ", " + missing + ")";
}

// A piece of one level of translated text: an operand (a name, literal,
// call or group), an operator, or a word of the grammar.
struct Piece {
    std::size_t start, end;
    enum Kind { operand, sign, keyword } kind;
};

bool is_keyword(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "and" || lower == "or" || lower == "not" || lower == "in" || lower == "is";
}

std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        std::size_t end = i + 1;
        Piece::Kind kind = Piece::operand;
        if (c == ' ') {
            ++i;
            continue;
        }
        if (is_quote(c)) end = end_of_quoted(text, i);
        else if (c == '(') end = std::min(text.size(), closing(text, i) + 1);
        else if (is_word(c)) {
            while (end < text.size() && (is_word(text[end]) || text[end] == '.')) ++end;
            if (is_keyword(text.substr(i, end - i))) kind = Piece::keyword;
            else if (end < text.size() && text[end] == '(') end = std::min(text.size(), closing(text, end) + 1);
        } else {
            // ** and // are signs of their own; comparisons run over their characters.
            if ((c == '*' || c == '/') && end < text.size() && text[end] == c) ++end;
            const std::string_view comparing = "=<>!";
            if (comparing.find(c) != none)
                while (end < text.size() && comparing.find(text[end]) != none) ++end;
            kind = Piece::sign;
        }
        pieces.push_back({i, end, kind});
        i = end;
    }
    return pieces;
}

// pandas' reading of a division and a remainder, where Spark's ANSI mode
// stops the query at a zero divisor: x / 0 is an infinity of x's sign, the
// opposite one for a divisor of -0.0 (whose sign only its text tells), and
// 0 / 0 missing; x % 0 is missing, and a remainder takes the divisor's sign.
// Each operand is read once (a lambda's argument), so a chain of divisions
// grows the text by its own length only.
std::string spark_arithmetic(const std::string& op, const std::string& n, const std::string& d) {
    const std::string head = "transform(array(struct(" + n + " AS n, " + d + " AS d)), hlv_q -> CASE WHEN hlv_q.d = 0 THEN ";
    if (op == "/")
        return head + "CASE WHEN hlv_q.n != 0 THEN sign(hlv_q.n) * IF(CAST(hlv_q.d AS STRING) LIKE '-%', -1, 1) * CAST('Infinity' AS DOUBLE) END ELSE hlv_q.n / hlv_q.d END)[0]";
    return head + "NULL WHEN hlv_q.n % hlv_q.d != 0 AND (hlv_q.n % hlv_q.d < 0) != (hlv_q.d < 0) "
                  "THEN hlv_q.n % hlv_q.d + hlv_q.d ELSE hlv_q.n % hlv_q.d END)[0]";
}

class Products {
public:
    explicit Products(std::string_view text) : text_(text), pieces_(pieces_of(text)) {}

    // The level's text with every product that divides or takes a
    // remainder rewritten; the rest as it was.
    std::string rewritten() {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t i = 0; i < pieces_.size();) {
            std::string factor;
            std::size_t next = i;
            if (!read_factor(next, factor)) {
                ++i;
                continue;
            }
            bool changed = false;
            std::string op, rhs;
            for (std::size_t after = next; next < pieces_.size() && is_product_sign(op = text(pieces_[next]));
                 next = after) {
                after = next + 1;
                if (!read_factor(after, rhs)) break;
                changed = changed || op != "*";
                factor = op == "*" ? factor + " * " + rhs : spark_arithmetic(op, factor, rhs);
            }
            if (changed) {
                out.append(text_.substr(copied, pieces_[i].start - copied));
                out += factor;
                copied = pieces_[next - 1].end;
            }
            i = next;
        }
        out.append(text_.substr(copied));
        return out;
    }

private:
    std::string text(const Piece& p) const { return std::string(text_.substr(p.start, p.end - p.start)); }
    static bool is_product_sign(const std::string& op) { return op == "*" || op == "/" || op == "%"; }

    // An operand with the unary signs before it; a sign right after an
    // operand is the binary one.
    bool read_factor(std::size_t& at, std::string& factor) const {
        std::string signs;
        std::size_t i = at;
        while (i < pieces_.size() && pieces_[i].kind == Piece::sign && (text(pieces_[i]) == "-" || text(pieces_[i]) == "+") &&
               (i == 0 || pieces_[i - 1].kind != Piece::operand))
            signs += text(pieces_[i++]);
        if (i >= pieces_.size() || pieces_[i].kind != Piece::operand) return false;
        factor = signs + text(pieces_[i]);
        at = i + 1;
        return true;
    }

    std::string_view text_;
    std::vector<Piece> pieces_;
};

// pandas compares a text with a number as never equal, where Spark's ANSI
// mode casts the text to a number and stops the query at the first text
// that is none: `name == 3` with `name` a text column is false on every
// row and `name != 3` true, a gap's too, as the pandas road reads a gap
// compared with a value of another kind.  Only a comparison
// that stands alone between `and`, `or`, `not` and the level's ends is
// rewritten: anything the arithmetic takes part in is Spark's to read.
class Comparisons {
public:
    Comparisons(std::string_view text, const Names& texts) : text_(text), texts_(texts), pieces_(pieces_of(text)) {}

    std::string rewritten() const {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (pieces_[i].kind != Piece::sign) continue;
            const std::string op = text(pieces_[i]);
            if (op != "==" && op != "!=") continue;
            std::size_t first = 0, last = 0;
            if (!operands(i, first, last)) continue;
            out.append(text_.substr(copied, pieces_[first].start - copied));
            out += op == "==" ? "(FALSE)" : "(TRUE)";
            copied = pieces_[last].end;
        }
        out.append(text_.substr(copied));
        return out;
    }

private:
    std::string text(const Piece& p) const { return std::string(text_.substr(p.start, p.end - p.start)); }

    bool is_text_column(std::size_t at) const {
        return pieces_[at].kind == Piece::operand &&
               std::find(texts_.begin(), texts_.end(), text(pieces_[at])) != texts_.end();
    }

    bool is_number(std::size_t at) const {
        if (pieces_[at].kind != Piece::operand) return false;
        const char c = text_[pieces_[at].start];
        return (c >= '0' && c <= '9') || (c == '.' && pieces_[at].end > pieces_[at].start + 1);
    }

    bool is_sign(std::size_t at) const {
        const std::string s = text(pieces_[at]);
        return pieces_[at].kind == Piece::sign && (s == "-" || s == "+");
    }

    // Whether the piece at `at` opens or closes the level's comparison.
    bool bounds(std::size_t at) const { return at >= pieces_.size() || pieces_[at].kind == Piece::keyword; }

    // The pieces of `text column op number` (or the number first) around the
    // sign at `op`.
    bool operands(std::size_t op, std::size_t& first, std::size_t& last) const {
        if (op == 0 || op + 1 >= pieces_.size()) return false;
        if (is_text_column(op - 1)) {
            std::size_t at = op + 1;
            while (at < pieces_.size() && is_sign(at)) ++at;
            if (at >= pieces_.size() || !is_number(at) || !bounds(at + 1)) return false;
            if (op >= 2 && !bounds(op - 2)) return false;
            first = op - 1;
            last = at;
            return true;
        }
        if (!is_text_column(op + 1) || !bounds(op + 2) || !is_number(op - 1)) return false;
        std::size_t at = op - 1;
        while (at > 0 && is_sign(at - 1)) --at;
        if (at > 0 && !bounds(at - 1)) return false;
        first = at;
        last = op + 1;
        return true;
    }

    std::string_view text_;
    const Names& texts_;
    std::vector<Piece> pieces_;
};

std::string translate(std::string_view text, const Names& texts) {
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
                out = out.substr(0, operand) + rewritten(*found, out.substr(operand), args, texts);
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
            out += "(" + translate(text.substr(i + 1, end - i - 1), texts) + ")";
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
    return Products(Comparisons(out, texts).rewritten()).rewritten();
}

}  // namespace

std::string spark_filter(const std::string& query, const std::vector<std::string>& text_columns) {
    Names texts;
    for (const std::string& name : text_columns) texts.push_back("`" + name + "`");
    return translate(query, texts);
}

}  // namespace hlv::tableops
