/*
 * Turns formula text into Python expression text by plain scanning, with no parse tree.
 * convert_to_pandas_function drives the main path: it validates a rewritten copy of the formula,
 * then rewrites column references, then function calls, in the original. Function names are
 * checked against the catalogue held by the formula namespace, and find_calls is the one place
 * that decides what counts as a call. The resulting text refers to df or _hlv_row and to
 * TableopsC2, so whoever evaluates it must bind those names. The Spark helpers at the end work on
 * the same col[...] references but number them as args[n] instead.
 */
#include "tableops/formula_translate.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_guard.hpp"

namespace hlv::tableops {

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_tail(char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '.' || c == '_'; }

std::string engine_text(py::handle engine) { return py::str(engine).cast<std::string>(); }

[[noreturn]] void missing_bracket(const char* message) { hlv::raise(PyExc_AttributeError, message); }

// The text with every text literal reduced to one quote: a literal is data,
// so the refused words are looked for only in the code around them.  An
// unclosed literal keeps the rest of the text, which then fails to compile.
std::string outside_literals(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Only a quote can open a literal; npos covers both an ordinary character and a quote that
        // is never closed, and either is copied as it stands.
        const std::size_t end = c == '\'' || c == '"' ? literal_end(text, i) : std::string::npos;
        if (end == std::string::npos) {
            out += c;
            ++i;
        } else {
            // The quote left behind keeps the code on both sides apart, so removing a literal
            // cannot join two harmless pieces into a refused word.
            out += '\'';
            i = end;
        }
    }
    return out;
}

}  // namespace

// The character at `start` must be the opening quote. For 'ab' at 0 the scan starts at 1 and
// returns 4; the empty literal '' is not taken for a triple quote and returns 2.
std::size_t literal_end(const std::string& text, std::size_t start) {
    const char quote = text[start];
    const bool triple = text.compare(start, 3, std::string(3, quote)) == 0;
    const std::size_t width = triple ? 3 : 1;
    for (std::size_t i = start + width; i < text.size(); ++i) {
        // Together with the loop's own step this passes over two characters, so an escaped quote
        // does not close the literal.
        if (text[i] == '\\') ++i;
        else if (text.compare(i, width, std::string(width, quote)) == 0) return i + width;
    }
    return std::string::npos;
}

py::object formula_namespace() { return hlv::import_attr("halvoracore.tableops", "TableopsC2"); }

std::vector<CallMatch> find_calls(const std::string& text) {
    // The pattern is not anchored: a run of name characters that does not end
    // in "(" matches nowhere inside itself either, so the scan skips it whole.
    std::vector<CallMatch> matches;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_upper(text[i])) {
            ++i;
            continue;
        }
        // The run is taken as long as possible, so T.TEST( is one match of length 7, its bracket
        // included; callers take one off the length to get the name.
        std::size_t end = i + 1;
        while (end < text.size() && is_name_tail(text[end])) ++end;
        if (end < text.size() && text[end] == '(') {
            matches.push_back({i, end + 1 - i});
            i = end + 1;
        } else {
            i = end;
        }
    }
    return matches;
}

// Compares whole names, case included: looking for OR does not find XOR(.
bool calls_one_of(const std::string& text, std::initializer_list<const char*> names) {
    for (const CallMatch& call : find_calls(text)) {
        const std::string name = text.substr(call.start, call.length - 1);
        for (const char* wanted : names)
            if (name == wanted) return true;
    }
    return false;
}

std::unordered_set<std::string> catalogue_names() {
    std::unordered_set<std::string> names;
    // Item 1 of a catalogue row is the function's name.
    for (py::handle row : formula_namespace().attr("arr_fn")) names.insert(py::str(row[py::int_(1)]).cast<std::string>());
    return names;
}

std::string method_stem(const std::string& name) {
    std::string stem = name;
    for (char& c : stem) c = c == '.' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem;
}

bool has_fast_f(const std::string& f_name) {
    return py::hasattr(formula_namespace(), ("hlv_" + method_stem(f_name) + "_fast").c_str());
}

// A formula without calls gives true, as nothing in it lacks a fast form.
bool all_f_has_fast(const std::string& formula) {
    // Unknown names are skipped here; the validation reports them.
    const auto names = catalogue_names();
    for (const CallMatch& m : find_calls(formula)) {
        const std::string name = formula.substr(m.start, m.length - 1);
        if (names.count(name) && !has_fast_f(name)) return false;
    }
    return true;
}

std::string replace_column_names(const std::string& formula, ColumnForm form) {
    // One pass: each reference, up to the first "]" after its "col[", is
    // written anew.  A "col[" inside a name closes at that same "]", as if
    // rewritten after it: the name's pieces joined by the prefix, and one
    // more quote before the end for each.
    static const std::string open = "col[";
    const std::string prefix = form == ColumnForm::column_wise ? "df['" : "_hlv_row['";
    std::string out;
    out.reserve(formula.size() + formula.size() / 2);
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = formula.find(open, pos);
        if (start == std::string::npos) return out.append(formula, pos, std::string::npos);
        const std::size_t close = formula.find(']', start);
        if (close == std::string::npos) missing_bracket("Formula does not have closing ] for col[");
        out.append(formula, pos, start - pos);
        if (form == ColumnForm::validation) {
            out += "_col_name_";
        } else {
            std::size_t piece = start + open.size(), quotes = 0;
            out += prefix;
            // With no inner "col[" left, find gives npos, which is never below `close`, and the
            // loop ends. For col[xcol[y] in the column-wise form the pieces x and y give
            // df['xdf['y''].
            for (std::size_t inner; (inner = formula.find(open, piece)) < close; piece = inner + open.size(), ++quotes) {
                out.append(formula, piece, inner - piece);
                out += prefix;
            }
            out.append(formula, piece, close - piece);
            out.append(quotes, '\'');
            out += "']";
        }
        pos = close + 1;
    }
}

std::string replace_function_names(const std::string& engine, long long row_count, const std::string& formula,
                                   bool use_fast) {
    return replace_function_names(engine, std::to_string(row_count), formula, use_fast);
}

std::string replace_function_names(const std::string& engine, const std::string& row_count, const std::string& formula,
                                   bool use_fast) {
    // Each call is rewritten at its own position, so a name that ends another
    // one (OR in XOR, CONCAT in TEXTCONCAT) never rewrites the longer call.
    const auto names = catalogue_names();
    std::string out;
    out.reserve(formula.size() * 2);
    std::size_t copied = 0;
    for (const CallMatch& m : find_calls(formula)) {
        const std::string name = formula.substr(m.start, m.length - 1);
        if (!names.count(name)) hlv::raise(PyExc_NameError, "Unknown function " + name + ". ");
        out.append(formula, copied, m.start - copied);
        out += "TableopsC2.hlv_" + method_stem(name);
        // The match includes the "(", so both forms write it again. The fast form puts engine and
        // row count before the formula's own arguments; a call without any ends in ",)", which
        // Python accepts.
        out += use_fast ? "_fast('" + engine + "', " + row_count + "," : std::string("(");
        copied = m.start + m.length;
    }
    out.append(formula, copied, std::string::npos);
    return out;
}

// Only the exceptions matter; the rewritten text is thrown away. An unknown function raises
// NameError from the function pass before any refused word is looked for. Engine and row count are
// placeholders, since the plain form does not write them.
void validate_eval(const std::string& formula) {
    std::string text = outside_literals(
        replace_function_names("PANDAS", -1, replace_column_names(formula, ColumnForm::validation), false));
    // Dropped so that a fragment is still found when spaces, plus signs or line breaks split it,
    // as in ". __".
    for (char dropped : {'\n', '+', ' '}) text.erase(std::remove(text.begin(), text.end(), dropped), text.end());
    static const std::pair<std::vector<const char*>, const char*> refused[] = {
        {{".__", "__.", ")__", "__("}, "Accessing private members with __ is not supported"},
        {{"import"}, "Importing libraries is not supported"},
        {{"ast."}, "Using ast is not supported"},
        {{"lambda"}, "Using lambda functions is not supported"},
        {{"eval("}, "Using eval is not supported"},
        {{"exec("}, "Using exec is not supported"},
    };
    // Fragments match anywhere in the remaining text, also within a longer word, and case counts.
    // With several present, the message of the first entry in the table is raised.
    for (const auto& [fragments, message] : refused)
        for (const char* fragment : fragments)
            if (text.find(fragment) != std::string::npos) hlv::raise(PyExc_RuntimeError, message);
}

// `use_fast` picks both passes' forms together, and they must agree. With SUM in the catalogue,
// SUM(col[a]) for engine PANDAS and 100 rows becomes TableopsC2.hlv_sum_fast('PANDAS',
// 100,df['a']), or TableopsC2.hlv_sum(_hlv_row['a']) without it.
std::string convert_to_pandas_function(py::handle engine, long long row_count, const std::string& formula,
                                       bool use_fast) {
    check_text(formula, "Formula");
    validate_eval(formula);
    const std::string columns = replace_column_names(formula, use_fast ? ColumnForm::column_wise : ColumnForm::per_row);
    return replace_function_names(engine_text(engine), row_count, columns, use_fast);
}

// Gives the first catalogue row of that exact name as an HLVFunction record, or None when there is
// none.
py::object find_f(const std::string& f_name) {
    py::object record = hlv::import_attr("halvoracore.core_types", "HLVFunction");
    for (py::handle row : formula_namespace().attr("arr_fn")) {
        py::object f = record(row);
        if (py::str(f.attr("name")).cast<std::string>() == f_name) return f;
    }
    return py::none();
}

// A run of characters other than ASCII letters and digits becomes one underscore, and an
// underscore counts as such a character: "a - b%" gives "a_b_". Different statements can therefore
// share a result, as "a b" and "a-b" do.
std::string python_safe_name(const std::string& statement) {
    std::string out;
    bool in_run = false;
    for (char c : statement) {
        const bool keep = std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
        if (keep) out += c;
        else if (!in_run) out += '_';
        in_run = !keep;
    }
    return out;
}

std::string spark_final_formula_name(const std::string& new_column_name) {
    std::string safe = python_safe_name(new_column_name);
    for (char& c : safe) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "_hlv_formula_" + safe;
}

namespace {

// Start and end of the next "col[ ... ]" from `from`; npos when there is none.
std::pair<std::size_t, std::size_t> next_column(const std::string& text, std::size_t from) {
    const std::size_t start = text.find("col[", from);
    if (start == std::string::npos) return {start, start};
    const std::size_t close = text.find(']', start);
    if (close == std::string::npos) missing_bracket("Formula does not have closing ] for column statement col[");
    return {start, close};
}

}  // namespace

// Equal references share one number, given in order of first appearance: col[a]+col[b]*col[a]
// becomes args[0]+args[1]*args[0].
std::string spark_eval(std::string formula) {
    std::size_t seen = 0;
    // The search restarts at 0 because replacing changes the positions; it ends because each round
    // removes at least the reference it found.
    for (auto [start, close] = next_column(formula, 0); start != std::string::npos; std::tie(start, close) = next_column(formula, 0)) {
        const std::string reference = formula.substr(start, close + 1 - start);
        const std::string arg = "args[" + std::to_string(seen++) + "]";
        for (std::size_t at = formula.find(reference); at != std::string::npos; at = formula.find(reference, at + arg.size()))
            formula.replace(at, reference.size(), arg);
    }
    return formula;
}

// Lists the distinct names in order of first appearance, joined by ", ". For plain names this is
// the order in which spark_eval numbers them, so the two must change together.
std::string formula_col_args(const std::string& formula) {
    std::vector<std::string> names;
    for (auto [start, close] = next_column(formula, 0); start != std::string::npos;
         std::tie(start, close) = next_column(formula, start + 1)) {
        // 4 is the length of "col[", and `close` is the position of the "]", which stays out of
        // the name.
        std::string name = formula.substr(start + 4, close - start - 4);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
    return joined;
}

}  // namespace hlv::tableops
