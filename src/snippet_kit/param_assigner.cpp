// Writing a snippet's parameter values as keyword assignments of its call.
//
// Values never become code: texts are written with repr, numbers and
// booleans from their parsed value, and keys must be plain identifiers.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// str comes before repr, so a value that is not text still becomes a quoted text: 3 is written as
// '3'.
py::str quoted(py::handle value) { return py::repr(py::str(value)); }

// A number (or a boolean) written as the literal of its parsed value; a
// text that reads as no number is refused with ValueError.
py::str bare_literal(py::handle handle) {
    py::object value = py::reinterpret_borrow<py::object>(handle);
    if (value.is_none()) return py::str("None");
    // Must come before the Integral test: Python's bool is an Integral, and True would be written
    // as 1.
    if (py::isinstance<py::bool_>(value)) return py::str(value);
    if (py::isinstance<py::str>(value)) {
        py::object stripped = value.attr("strip")();
        // int() and float() both refuse these two words, so they are recognised before any number
        // is parsed.
        if (eq(stripped, py::str("True")) || eq(stripped, py::str("False"))) return py::str(stripped);
        try {
            // Writing the parsed number rather than the given text normalises it: " 007 " becomes
            // 7, since a literal with leading zeros is a syntax error in Python.
            return py::str(py::int_(stripped));
        } catch (py::error_already_set& e) {
            // A ValueError just means "not an integer", so "1.50" goes on to float and is written
            // as 1.5. Other errors are passed on.
            if (!e.matches(PyExc_ValueError)) throw;
        }
        return py::repr(py::float_(stripped));
    }
    // numbers.Integral also takes in integer types other than int; these are written without a
    // decimal point.
    if (py::isinstance(value, import_attr("numbers", "Integral"))) return py::str(py::int_(value));
    return py::repr(py::float_(value));
}

// Decides between an unquoted literal and quoted text. A missing or empty type, or one outside
// INT, FLOAT and BOOL, gives false and therefore quotes.
bool is_bare_type(py::handle param_type) {
    if (param_type.is_none() || !truthy(py::reinterpret_borrow<py::object>(param_type))) return false;
    py::object types = glb("SnippetParamTypes");
    for (const char* member : {"INT", "FLOAT", "BOOL"})
        if (eq(param_type, types.attr(member))) return true;
    return false;
}

py::str value_text(py::handle param_type, py::handle value) {
    return is_bare_type(param_type) ? bare_literal(value) : quoted(value);
}

// Writes each item by the element type, followed by ", ". For INT, [1, 2] gives "[1, 2, ]", which
// Python accepts with its trailing comma; an empty list gives "[]".
py::str list_text(py::handle param_type, py::handle value) {
    std::string out = "[";
    // A value that is not a list is wrapped as a single item, so 5 gives "[5, ]".
    py::object items = py::isinstance<py::list>(value) ? py::reinterpret_borrow<py::object>(value)
                                                       : py::object(py::make_tuple(value));
    for (py::handle item : items) out += text(value_text(param_type, item)) + ", ";
    return py::str(out + "]");
}

void check_key(py::handle key) {
    // The type test comes first because isidentifier exists on texts alone. The keyword test is
    // needed as well, since isidentifier accepts words such as "class".
    const bool identifier = py::isinstance<py::str>(key) && key.attr("isidentifier")().cast<bool>() &&
                            !import_attr("keyword", "iskeyword")(key).cast<bool>();
    if (!identifier) throw py::value_error("Snippet parameter name is not an identifier: " + text(py::repr(key)));
}

// Finds the parameter whose name equals key and writes value by its type. The quoted text set at
// the start is the result for a key that no parameter matches.
py::str assigned_text(py::handle params, py::handle key, py::handle value) {
    py::str out = quoted(value);
    for (py::handle param : params) {
        if (!eq(param.attr("name"), key)) continue;
        // None is written bare whatever the declared type is; otherwise a text parameter would
        // receive the quoted word 'None'.
        if (value.is_none()) {
            out = py::str("None");
            continue;
        }
        py::object type = param.attr("param_type");
        return truthy(param.attr("is_list")) ? list_text(type, value) : value_text(type, value);
    }
    return out;
}

// Writes one line per entry of params_dict. With an indent of 4, the default spacing and comma,
// and an INT parameter n holding "007", the line is "    n=7, " and a line break.
py::object params_assigner(Args& a) {
    py::object params_dict = a[0], params = a[1].attr("params");
    const long long indent_count = a[2].cast<long long>();
    // A negative count gives no indentation; converted directly to size_t it would ask for a huge
    // string.
    const std::string indent(indent_count > 0 ? static_cast<std::size_t>(indent_count) : 0, ' ');
    const std::string space = truthy(a[3]) ? " " : "";
    const std::string line_end = truthy(a[4]) ? ", " : "";
    for (py::handle param : params) {
        py::object name = param.attr("name");
        // Parameters without a value are added to params_dict itself as None, so they come after
        // the entries that were already there and the dictionary passed in is changed.
        if (!params_dict.attr("__contains__")(name).cast<bool>()) params_dict[name] = py::none();
    }
    std::string out;
    for (py::handle item : params_dict.attr("items")()) {
        py::object key = item[py::int_(0)], value = item[py::int_(1)];
        // Runs before the key is written, so a bad name raises ValueError and no text is returned
        // for the other entries either.
        check_key(key);
        out += indent + text(key) + space + "=" + space + text(assigned_text(params, key, value)) + line_end + "\n";
    }
    return py::str(out);
}

}  // namespace

void add_param_assigner(ClassBuilder& c) {
    c.static_method(Fn("get_val_assignment_str").arg("param_type", "SnippetParamTypes").arg("value", "Any").returns("str"),
                    [](Args& a) -> py::object { return value_text(a[0], a[1]); });
    // The order of these arguments fixes the indexes a[0] to a[4] that params_assigner reads.
    c.static_method(Fn("get_snippet_params_assigner")
                        .arg("params_dict", "dict")
                        .arg("snippet_meta", "SnippetMeta")
                        .arg("indent_count", "int")
                        .arg("space_around_equals", py::bool_(false), "bool")
                        .arg("add_comma_to_end", py::bool_(true), "bool")
                        .returns("str"),
                    params_assigner);
}

}  // namespace hlv::snippet_kit
