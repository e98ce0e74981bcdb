// The Excel import through the worker and the parser of the recipe it
// returns: one data-preparation command per logical line, read as data only.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

// The text operations of the recipe rules are Python's own on `str`: find
// from a start, rfind, slicing with negative ends, strip and replace.
struct Line {
    // Positions count characters as Python does, not UTF-8 bytes, so the offsets in the rules hold
    // for column names in any script.
    py::str s;
    // Gives -1 when the text is absent, as rfind does; neither raises.
    py::ssize_t find(const char* t, py::ssize_t from = 0) const { return s.attr("find")(t, from).cast<py::ssize_t>(); }
    py::ssize_t rfind(const char* t) const { return s.attr("rfind")(t).cast<py::ssize_t>(); }
    // The end is exclusive, and a negative bound counts from the end of the line.
    py::str piece(py::ssize_t a, py::ssize_t b) const { return s[py::slice(a, b, 1)]; }
    py::str from(py::ssize_t a) const { return s[py::slice(py::int_(a), py::none(), py::none())]; }
    bool starts(const char* t) const { return py::bool_(s.attr("startswith")(t)); }
    py::ssize_t count(const char* t) const { return s.attr("count")(t).cast<py::ssize_t>(); }
};

// Removes every occurrence of t, not just a leading one.
py::str without(py::handle s, const char* t) { return s.attr("replace")(t, ""); }

// Collects the outcome of one recipe: steps in line order, and warnings as a single growing text.
// A line can add to either, to both or to neither.
struct Parsed {
    py::list steps;
    py::str warnings{""};
    void warn(const py::object& w) { warnings = py::str(warnings + w); }
    void add(const char* type, const py::dict& params) {
        steps.append(import_attr("halvoracore.steps", "Step")(step_type(type), params));
    }
};

// Translates the parameter names through step_param, so the rules can name them as plain text.
py::dict params(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [key, value] : items) d[step_param(key)] = value;
    return d;
}

// For Rename_Column(col[A], col[B]) the first name spans 18 to 19 and the second 26 to 27, giving
// A and B.
void rename_rule(const Line& l, Parsed& out) {
    py::ssize_t a = l.find("col[") + 4, b = l.find("]", a);
    // Searching from the first closing bracket keeps this from finding the first column again.
    py::ssize_t c = l.find("col[", b) + 4, d = l.find("]", c);
    out.add("RENAME_COLUMN", params({{"FROM_COLUMN_NAME", l.piece(a, b)}, {"TO_COLUMN_NAME", l.piece(c, d)}}));
}

void formula_rule(const Line& l, Parsed& out) {
    py::ssize_t b = l.find("]", 4);
    // The first equals sign after the column name splits the line, so later ones stay in the
    // formula: col[X] = col[A] == 1 gives X and "col[A] == 1".
    py::ssize_t f = l.find("=", b) + 1;
    out.add("RUN_FORMULA", params({{"NEW_COLUMN_NAME", l.piece(4, b)}, {"FORMULA_EXPRESSION", l.from(f).attr("lstrip")()}}));
}

void filter_rule(const Line& l, Parsed& out) {
    py::str rest = without(l.s, "Filter(");
    // The slice drops the last character, which is the closing parenthesis: Filter(col[A] > 1)
    // becomes "col[A] > 1".
    out.add("RUN_FILTER", params({{"FILTER_EXPRESSION", rest[py::slice(py::none(), py::int_(-1), py::none())]}}));
}

// Update(col[City] "NY" to "LA") has four quotes, so p is the quote after NY at 20, " to " is
// found at 21 and the last parenthesis at 29. The result is column City, old value NY, new value
// LA.
void update_rule(const Line& l, Parsed& out, py::ssize_t number) {
    py::ssize_t a = l.find("col[") + 4, b = l.find("]", a);
    py::ssize_t quotes = l.count("\"");
    py::ssize_t p = b;
    // One quote alone cannot mark a value off: refused like too many.
    if (quotes > 4 || quotes == 1) {
        out.warn(py::str("Could not process no {}: {}\n").format(number, l.s));
        out.warn(py::str("  Too many \" characters. Max 4 is supported\n"));
        return;
    }
    // Starting at the second quote keeps a quoted old value such as "a to b" from being split at
    // its own " to ".
    if (quotes > 0) p = l.find("\"", l.find("\"") + 1);
    // The last parenthesis ends the command, so one inside the new value is kept.
    py::ssize_t t = l.find(" to ", p), c = l.rfind(")");
    py::str old_value = without(l.piece(b + 1, t).attr("strip")(), "\"");
    py::str new_value = without(l.piece(t + 4, c).attr("strip")(), "\"");
    out.add("UPDATE_VALUES", params({{"COLUMN_NAME", l.piece(a, b)}, {"OLD_VALUE", old_value}, {"NEW_VALUE", new_value}}));
}

py::str column_of(const py::str& line, const char* opening) { return without(without(line, opening), "])"); }

// Picks the rule by the line's opening text. Unknown commands become a warning and parsing goes
// on, so one bad line does not lose the other steps.
void read_line(const Line& l, Parsed& out, py::ssize_t number) {
    if (py::len(l.s) == 0 || l.starts("#") || l.starts("Input_Columns")) return;
    if (l.starts("Rename_Column")) return rename_rule(l, out);
    if (l.starts("col[")) return formula_rule(l, out);
    if (l.starts("Filter")) return filter_rule(l, out);
    if (l.starts("Update")) return update_rule(l, out, number);
    if (l.starts("Reorder_Columns")) {
        out.warn(py::str("Reordering of columns as the below will be ignored:\n") +
                 without(without(l.s, "Reorder_Columns("), ")") + py::str("\n"));
        return;
    }
    if (l.starts("Drop_Column")) {
        py::list names;
        names.append(column_of(l.s, "Drop_Column(col["));
        return out.add("DELETE_COLUMNS", params({{"COLUMN_LIST", names}}));
    }
    // Hiding has no step of its own here: the column is deleted, and the warning tells the user
    // so.
    if (l.starts("Hide_Column")) {
        py::str name = column_of(l.s, "Hide_Column(col[");
        py::list names;
        names.append(name);
        out.add("DELETE_COLUMNS", params({{"COLUMN_LIST", names}}));
        out.warn(py::str("Deleting hidden column '{}'. Remove this step if column is needed.\n").format(name));
        return;
    }
    out.warn(py::str("Could not process line {0}: {1}\n").format(number, l.s));
}

}  // namespace

// Works in two passes: physical lines are first joined into logical ones, then each logical line
// is stripped and read.
py::tuple process_dp_commands(py::handle content) {
    std::string joined;
    for (py::handle physical : content.attr("splitlines")()) {
        py::str line(physical);
        bool continues = py::bool_(line.attr("startswith")(py::make_tuple(" ", "\t")));
        // An indented line continues the one before, so the newline between them is taken back. No
        // space is put in its place: "Filter(col[A]" followed by "  > 1)" becomes "Filter(col[A]>
        // 1)". An indented first line has nothing to join.
        if (continues && !joined.empty()) joined.pop_back();
        joined += text(line.attr("strip")());
        joined += '\n';
    }
    Parsed out;
    py::ssize_t number = 0;
    // The number counts logical lines, blank and comment lines included, so after a continuation
    // it runs behind the line number in the text.
    for (py::handle logical : py::str(joined).attr("splitlines")()) {
        read_line(Line{py::str(logical).attr("strip")()}, out, ++number);
    }
    return py::make_tuple(out.steps, out.warnings);
}

// A missing file or socket raises before anything is uploaded, while a refusal by the worker comes
// back as a result inside the tuple.
py::tuple import_from_xl(py::handle self, py::handle path) {
    if (!py::bool_(import_attr("os.path", "exists")(path))) {
        raise(PyExc_FileNotFoundError, "Excel file " + text(path) + " not found");
    }
    check(!self.attr("node_socket").is_none(), "");
    // ntpath splits at both slashes and backslashes, so Windows paths work whatever system this
    // runs on.
    py::tuple parts = import_attr("ntpath", "split")(path);
    py::dict upload;
    py::list paths;
    paths.append(path);
    upload["client_path_list"] = paths;
    upload["client_path_to_cut"] = parts[0];
    upload["node_path"] = core_def("EXCEL_CACHE_ON_NODE");
    upload["node_socket"] = self.attr("node_socket");
    node_api().attr("upload_files")(**upload);
    py::dict fields;
    // The request carries just the file name, so the upload above has to come first.
    fields["file_name"] = parts[1];
    py::object request = import_attr("halvoracore.wire_messages", "XLImportRequest")(**fields);
    py::object reply = node_api().attr("get_response")(py::arg("request") = request,
                                                       py::arg("node_socket") = self.attr("node_socket"));
    py::object result = reply.attr("op_result");
    check(!result.is_none(), "");
    if (py::bool_(result.attr("success"))) {
        // The recipe text is returned unparsed; turning it into steps is a separate call to
        // process_dp_commands.
        return py::make_tuple(reply.attr("dp_content"), reply.attr("dp_err_warning"), result);
    }
    return py::make_tuple(py::none(), py::none(), result);
}

}  // namespace hlv::sheetmgr
