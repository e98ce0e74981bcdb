#include "tableops2/catalogue.hpp"

#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "tableops2/bodies.hpp"
#include "tableops2/error_note.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/missing_rule.hpp"
#include "tableops2/one_reading.hpp"
#include "tableops2/signature_text.hpp"
#include "tableops2/whole_answers.hpp"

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

// What a column form's data arguments hold, a list argument's values
// included: the first pandas column, and whether any is a column or array.
struct DataArguments {
    py::object column = py::none();
    bool arrays = false;
};

DataArguments data_arguments(Args& a) {
    const py::object series = module("pandas").attr("Series");
    DataArguments found;
    const auto look = [&](py::handle x) {
        if (!py::hasattr(x, "dtype")) return;
        found.arrays = true;
        const int is = PyObject_IsInstance(x.ptr(), series.ptr());
        if (is < 0) throw py::error_already_set();
        if (is && !gpu_kind(x) && found.column.is_none()) found.column = py::reinterpret_borrow<py::object>(x);
    };
    for (std::size_t i = 2; i < a.size(); ++i) {
        if (!PyTuple_Check(a[i].ptr())) {
            look(a[i]);
            continue;
        }
        for (py::handle v : py::reinterpret_borrow<py::tuple>(a[i])) look(v);
    }
    return found;
}

// A column form's result is what the next column form takes: NumPy's answer
// over a pandas column (an array) goes back on that column's index, so that
// its column methods are there, and a NumPy value of single values (a
// scalar, a zero-dimensional array) becomes the plain value it holds, which
// broadcasts as any other single value.  Date-times stay NumPy's.  A
// two-dimensional array (CREATE_INDICES) is left as it is.
py::object composable(Args& a, py::object result) {
    const py::object numpy = module("numpy");
    const bool array = Py_TYPE(result.ptr()) == reinterpret_cast<PyTypeObject*>(numpy.attr("ndarray").ptr());
    if (!array && !py::isinstance(result, numpy.attr("generic"))) return result;
    const int ndim = result.attr("ndim").cast<int>();
    if (ndim == 0) {
        const char kind = dtype_kind(result);
        return kind == 'M' || kind == 'm' ? result : py::object(result.attr("item")());
    }
    if (ndim != 1) return result;
    const Py_ssize_t length = PyObject_Length(result.ptr());
    const DataArguments given = data_arguments(a);
    if (!given.column.is_none()) return PyObject_Length(given.column.ptr()) == length ? like(given.column, result) : result;
    // Single values made columns (the aggregates make them) carry the index
    // 0 to row_count - 1, as get_column gives them.
    if (given.arrays || !PyLong_Check(a[1].ptr()) || PyLong_AsSsize_t(a[1].ptr()) != length) {
        PyErr_Clear();
        return result;
    }
    return module("pandas").attr("Series")(result);
}

// The registered body of `name`, or one that says it is not implemented.
Impl body_of(const Bodies& bodies, const std::string& name) {
    auto it = bodies.find(name);
    return it == bodies.end() ? missing_body(name) : it->second;
}

// A column form reads its values as its row form does, runs in a Python
// frame, answers so that the next column form takes its answer, keeps the
// rows of missing arguments missing and whole answers whole, and names its
// errors.
Impl column_body(const Row& row, const char* category, Forms forms, const std::vector<Param>& params) {
    Impl reading = [body = one_reading(row, category, std::move(forms))](Args& a) { return composable(a, body(a)); };
    Impl kept = whole_answers_kept(row, missing_rows_stay_missing(row, params, std::move(reading)));
    return errors_named(row, params, 2, in_python_frame(std::move(kept)));
}

// Formula functions word argument-count errors as compiled functions do:
// "hlv_acos() takes exactly 1 positional argument (2 given)".
Fn signed_as(Fn fn, std::string_view signature) {
    add_signature(fn, signature).compiled_arity();
    return fn;
}

// The row form answers a missing argument missing and names its errors; the
// column form falls back on it, so every road reads missing values alike.
void bind_row(ClassBuilder& cls, const Bodies& bodies, const char* category, const Row& row) {
    const std::string name = row_function_name(row.name);
    Fn scalar = signed_as(Fn(name), row.row_sig);
    const std::vector<Param> scalar_params = scalar.params();
    const auto registered = bodies.find(name);
    const Impl row_form = registered == bodies.end()
                              ? Impl()
                              : errors_named(row, scalar_params, 0, missing_answers_missing(row, scalar_params, registered->second));
    cls.static_method(std::move(scalar), row_form ? row_form : missing_body(name));
    if (!row.fast_sig) return;
    // Every column-wise form takes the engine's name and the row count first.
    Fn column = signed_as(Fn(name + "_fast").arg("engine").arg("row_count"), row.fast_sig);
    const std::vector<Param> column_params = column.params();
    Forms forms{row_form, scalar_params.size(), body_of(bodies, name + "_fast"), column_params.size()};
    cls.static_method(std::move(column), column_body(row, category, std::move(forms), column_params));
}

Bodies registered_bodies() {
    Bodies bodies;
    add_trig_bodies(bodies);
    add_power_bodies(bodies);
    add_rounding_bodies(bodies);
    add_arithmetic_bodies(bodies);
    add_aggregate_bodies(bodies);
    add_number_bodies(bodies);
    add_bases_bodies(bodies);
    add_slice_bodies(bodies);
    add_case_bodies(bodies);
    add_trim_bodies(bodies);
    add_search_bodies(bodies);
    add_replace_bodies(bodies);
    add_join_bodies(bodies);
    add_convert_bodies(bodies);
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
            bind_row(cls, bodies, category.name, row);
        }
    }
    for (const auto& [name, signature] : column_utilities)
        cls.static_method(signed_as(Fn(name), signature), body_of(bodies, name));
    cls.build();
    // The names under which the families registered bodies: a test checks
    // that each names a function above.
    m.attr("_body_names") = py::tuple(names);
}

}  // namespace hlv::tableops2
