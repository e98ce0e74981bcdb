#include "tableops2/catalogue.hpp"

#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/signature_text.hpp"

#include <algorithm>
#include <cctype>

namespace hlv::tableops2 {

namespace {

// The column utilities follow the last row's functions; no row names them.
constexpr std::pair<const char*, const char*> column_utilities[] = {
    {"get_column", "(pdx: pd, length, dtype, value)"},
    {"get_column_n", "(pdx: pd, length, value)"},
    {"get_pdx", "(engine: HLVEng)"},
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The formula name NAME binds as hlv_name, dots becoming underscores.
std::string row_function_name(const std::string& name) {
    std::string out = lower(name);
    std::replace(out.begin(), out.end(), '.', '_');
    return "hlv_" + out;
}

std::string help_url(const Row& row) {
    const std::string topic = row.topic ? row.topic : row.name;
    switch (row.link) {
    case Link::none: return "";
    case Link::excel: return "https://support.microsoft.com/en-us/search/results?query=Excel+" + topic + "+function";
    case Link::numpy: return "https://numpy.org/doc/stable/reference/generated/numpy." + lower(topic) + ".html";
    case Link::pandas: return "https://pandas.pydata.org/docs/reference/api/pandas." + topic + ".html";
    case Link::pandas_compare:
        return "https://pandas.pydata.org/pandas-docs/version/0.24.2/reference/api/pandas.DataFrame.eq.html"
               "#pandas.DataFrame." + topic;
    }
    return "";
}

py::list row_values(const char* category, const Row& row) {
    py::list params;
    for (const Descriptor& d : row.params) {
        py::list descriptor;
        for (const char* text : {d.display, d.type, d.help}) descriptor.append(py::str(text));
        params.append(descriptor);
    }
    py::list out;
    for (const char* text : {category, row.name, row.description, row.example}) out.append(py::str(text));
    out.append(py::str(help_url(row)));
    out.append(py::str(""));
    out.append(params);
    out.append(py::str(row.return_type));
    return out;
}

Impl missing_body(const std::string& name) {
    return [name](Args&) -> py::object { hlv::raise(PyExc_NotImplementedError, name + " is not implemented yet"); };
}

// A column form runs once per formula and calls NumPy and pandas through
// their C API, which may import as it goes through the builtins of the
// innermost Python frame: inside a formula those are empty.  So the column
// forms run inside one frame of ordinary globals (module.cpp).
Impl in_python_frame(Impl body) {
    return [body = std::move(body)](Args& a) -> py::object {
        const py::cpp_function run([&body, &a]() { return body(a); });
        return module("halvoracore.tableops2").attr("_with_builtins")(run);
    };
}

Impl take_body(Bodies& bodies, const std::string& name) {
    auto it = bodies.find(name);
    if (it == bodies.end()) return missing_body(name);
    const bool column_form = name.size() > 5 && name.compare(name.size() - 5, 5, "_fast") == 0;
    return column_form ? in_python_frame(std::move(it->second)) : std::move(it->second);
}

// Formula functions word argument-count errors as compiled functions do:
// "hlv_acos() takes exactly 1 positional argument (2 given)".
void bind_function(ClassBuilder& cls, Bodies& bodies, Fn fn, std::string_view signature) {
    const std::string name = fn.name();
    cls.static_method(std::move(add_signature(fn, signature).compiled_arity()), take_body(bodies, name));
}

Bodies registered_bodies() {
    Bodies bodies;
    add_math_bodies(bodies);
    add_text_bodies(bodies);
    add_logic_bodies(bodies);
    add_datetime_bodies(bodies);
    add_stats_bodies(bodies);
    add_column_helpers(bodies);
    return bodies;
}

struct Category {
    const char* name;
    const std::vector<Row>& rows;
};

// The five categories in catalogue order.
std::vector<Category> categories() {
    return {{"MATH", math_rows()},
            {"TEXT", text_rows()},
            {"LOGIC", logic_rows()},
            {"DATETIME", datetime_rows()},
            {"STATISTICS", stats_rows()}};
}

}  // namespace

void build_namespace(py::module_& m) {
    Bodies bodies = registered_bodies();
    py::list names;
    for (const auto& entry : bodies) names.append(py::str(entry.first));
    names.attr("sort")();

    ClassBuilder cls(m, "TableopsC2");
    py::list arr_fn;
    cls.attr("arr_fn", arr_fn);
    for (const Category& category : categories()) {
        for (const Row& row : category.rows) {
            arr_fn.append(row_values(category.name, row));
            const std::string name = row_function_name(row.name);
            bind_function(cls, bodies, Fn(name), row.row_sig);
            // Every column-wise form takes the engine's name and the row count first.
            if (row.fast_sig)
                bind_function(cls, bodies, Fn(name + "_fast").arg("engine").arg("row_count"), row.fast_sig);
        }
    }
    for (const auto& [name, signature] : column_utilities) bind_function(cls, bodies, Fn(name), signature);
    cls.build();
    // The names under which the families registered bodies: a test checks
    // that each names a function above.
    m.attr("_body_names") = py::tuple(names);
}

}  // namespace hlv::tableops2
