// Snippet parameter types and the parameter record.
#include "common/errors.hpp"
#include "common/str_enum.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

using namespace pybind11::literals;

// Pairs a word that may end a column's name with the column type it stands for; several words
// share one type.
struct TypeWord {
    const char* word;
    const char* column_type;
};

// Tried in this order against the end of a column parameter's name.
const TypeWord type_words[] = {
    {"number", "number"}, {"numeric", "number"}, {"float", "number"}, {"int", "integer"},
    {"integer", "integer"}, {"str", "text"},     {"string", "text"},  {"text", "text"},
    {"date", "datetime"}, {"time", "datetime"},  {"bool", "boolean"}, {"boolean", "boolean"},
};

bool ends_with(py::handle text, const char* suffix) { return text.attr("endswith")(suffix).cast<bool>(); }

// A column parameter has the type "str" and a name ending in "_col" or "_col_list". The type is
// tested first, so one of any other type is no column whatever its name.
bool is_column(py::handle self) {
    py::object type = self.attr("param_type");
    if (type.is_none() || !eq(type, py::str("str"))) return false;
    py::object name = self.attr("name");
    return ends_with(name, "_col") || ends_with(name, "_col_list");
}

// Returns whether the suffix matched, the name to show and the type. "order_date" with suffix
// "date" and type "datetime" gives (true, "order datetime", "datetime").
py::object col_name_and_type(Args& a) {
    py::object col_name = a[1], suffix = a[2], col_type = a[3];
    const std::string ending = "_" + py::str(suffix).cast<std::string>();
    if (ends_with(col_name, ending.c_str())) {
        // The negative stop cuts the ending off: "_date" has five characters, so "order_date" is
        // sliced to "order".
        py::str stem = slice(col_name, 0, -static_cast<Py_ssize_t>(py::len(py::str(ending))));
        return py::make_tuple(true, stem + py::str(" ") + py::str(col_type), col_type);
    }
    // The whole name is the type word, so there is no stem and the type itself becomes the name.
    if (eq(col_name, suffix)) return py::make_tuple(true, col_type, col_type);
    // Hands the name back unchanged so that the caller can try the next word on it.
    return py::make_tuple(false, col_name, py::none());
}

// Strips the column ending and then tries the type words on what is left. A parameter that is no
// column gives (None, None); a column without a known word keeps its stripped name and the type
// None.
py::object friendly_name_and_type(Args& a) {
    py::object self = a[0];
    if (!is_column(self)) return py::make_tuple(py::none(), py::none());
    py::object name = self.attr("name");
    py::object column;
    // The stops are the lengths of the endings: "_col_list" has 9 characters and "_col" has 4.
    if (ends_with(name, "_col_list")) column = slice(name, 0, -9);
    else if (ends_with(name, "_col")) column = slice(name, 0, -4);
    else hlv::raise(PyExc_NotImplementedError, "Unknown column name format " + py::str(name).cast<std::string>());
    py::object column_type = py::none();
    // The name has the form Python gives to a private __get_col_name_and_type of SnippetParam; it
    // must equal the name registered below.
    py::object split = self.attr("_SnippetParam__get_col_name_and_type");
    for (const TypeWord& tw : type_words) {
        py::tuple trial = split(column, "suffix"_a = tw.word, "col_type"_a = tw.column_type);
        column = trial[1];
        column_type = trial[2];
        // Stopping at the first match matters: a later word that fails would set column_type back
        // to None.
        if (trial[0].cast<bool>()) break;
    }
    return py::make_tuple(column, column_type);
}

// For a list parameter "order_date_col_list" the steps are "order datetime", then "order datetime
// columns", then "Order datetime columns". Other parameters show their plain name.
py::object name_for_users(Args& a) {
    py::object self = a[0];
    if (!is_column(self)) return display_name(self.attr("name"));
    py::str column = self.attr("user_friendly_column_name");
    // A parameter named just "_col" leaves no column name to show and fails here.
    check(py::len(column) > 0, "");
    std::string shown = column.cast<std::string>() + " column";
    if (truthy(self.attr("is_list"))) shown += "s";
    return display_name(py::str(shown));
}

py::object init(Args& a) {
    static const char* const fields[] = {"name", "optional", "param_type", "is_list", "default_value", "enum_values", "docs"};
    // Offset by one because a[0] is self; fields must keep the order of the constructor arguments.
    for (std::size_t i = 0; i < std::size(fields); ++i) a[0].attr(fields[i]) = a[i + 1];
    return py::none();
}

}  // namespace

// The texts are the type words that annotations are compared with in source analysis, so changing
// one changes which annotations are taken for enumeration classes.
py::object make_param_types(py::module_ m) {
    py::object types = make_enum(m, "SnippetParamTypes",
                                 {{"INT", py::str("int")}, {"STR", py::str("str")}, {"FLOAT", py::str("float")},
                                  {"BOOL", py::str("bool")}, {"DATE", py::str("date")},
                                  {"DATE_TIME", py::str("datetime")}, {"OBJECT", py::str("object")}});
    add_class_method(types, Fn("values").arg("cls").returns("List[str]"), [](Args& a) -> py::object {
        py::list out;
        // Iterating the enumeration class yields its members; their plain values go into the list.
        for (py::handle member : a[0]) out.append(member.attr("value"));
        return std::move(out);
    });
    return types;
}

void add_snippet_param(ClassBuilder& c) {
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("name", "str")
                 .arg("optional", "bool")
                 .arg("param_type", "Optional[str]")
                 .arg("is_list", "bool")
                 .arg("default_value", "Any")
                 .arg("enum_values", "Optional[List[dict]]")
                 .arg("docs", "Optional[str]"),
             init);
    c.property("is_column", [](Args& a) -> py::object { return py::bool_(is_column(a[0])); });
    // Name and type are found together; the two properties below pick item 0 and item 1 and repeat
    // the work at each read.
    c.method(Fn("_get_user_friendly_colum_name_and_type").arg("self").returns("Tuple[Optional[str], Optional[str]]"),
             friendly_name_and_type);
    c.method(Fn("_SnippetParam__get_col_name_and_type").arg("self").arg("col_name", "str").arg("suffix", "str")
                 .arg("col_type", "str").returns("Tuple[bool, str, Optional[str]]"),
             col_name_and_type);
    c.property("user_friendly_column_name", [](Args& a) -> py::object {
        return a[0].attr("_get_user_friendly_colum_name_and_type")()[py::int_(0)];
    });
    c.property("actual_column_type", [](Args& a) -> py::object {
        return a[0].attr("_get_user_friendly_colum_name_and_type")()[py::int_(1)];
    });
    c.property("name_for_users", name_for_users);
    // Required parameters are marked with a star: "* Order datetime column:" against "Order
    // datetime column:" for an optional one.
    c.property("label_text", [](Args& a) -> py::object {
        py::str prefix = truthy(a[0].attr("optional")) ? py::str("") : py::str("* ");
        return prefix + py::str(a[0].attr("name_for_users")) + py::str(":");
    });
}

}  // namespace hlv::snippet_kit
