#include "tableops/formula_fused.hpp"

#include "common/native_array.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_chain.hpp"
#include "tableops/formula_fused_tree.hpp"
#include "tableops/formula_guard.hpp"
#include "tableops/formula_operators.hpp"
#include "tableops/runner.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <map>

namespace hlv::tableops {

namespace {

using fused::Dtype;
using fusion::dtype_name;
using fusion::Node;
using fusion::NodeKind;
using fusion::typed_program;
using fusion::TypedProgram;
using fusion::Uncovered;

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

// The column forms that are a single call of a NumPy ufunc on their one
// argument (their bodies in tableops2), by method name.  SIGN, FLOOR2 and
// CEILING2 are not among them: they answer whole numbers, which a float
// buffer does not hold as such.
const std::map<std::string, std::string> ufunc_functions = {
    {"hlv_acos_fast", "arccos"},    {"hlv_asin_fast", "arcsin"},    {"hlv_atan_fast", "arctan"},
    {"hlv_cos_fast", "cos"},        {"hlv_sin_fast", "sin"},        {"hlv_tan_fast", "tan"},
    {"hlv_sinh_fast", "sinh"},      {"hlv_cosh_fast", "cosh"},      {"hlv_tanh_fast", "tanh"},
    {"hlv_arcsinh_fast", "arcsinh"}, {"hlv_arccosh_fast", "arccosh"}, {"hlv_arctanh_fast", "arctanh"},
    {"hlv_degrees_fast", "degrees"}, {"hlv_radians_fast", "radians"}, {"hlv_log2_fast", "log2"},
    {"hlv_log10_fast", "log10"},    {"hlv_sqrt_fast", "sqrt"},      {"hlv_exp_fast", "exp"},
    {"hlv_ln_fast", "log"},         {"hlv_abs_fast", "absolute"},   {"hlv_square_fast", "square"},
    {"hlv_negative_fast", "negative"}, {"hlv_cbrt_fast", "cbrt"},  {"hlv_not_fast", "logical_not"},
};

// The operator method of a chain link's kind, as the admitted formula calls it.
std::string method_of(const std::string& kind) {
    const char* method = operator_method(kind);
    if (!method) throw Uncovered{};
    return method;
}

class Builder {
public:
    explicit Builder(FusedFormula& f) : f_(f), ast_(py::module_::import("ast")) {}

    int build(py::handle n) {
        if (!has_column(n)) return add({NodeKind::scalar, "", {}, compile_scalar(n), literal_number(n)});
        const std::string kind = node_kind(n);
        if (kind == "Subscript") return add({NodeKind::column, "", {}, n.attr("slice").attr("value")});
        if (kind == "Call") return call(n);
        throw Uncovered{};
    }

private:
    int add(Node node) {
        f_.nodes.push_back(std::move(node));
        return static_cast<int>(f_.nodes.size()) - 1;
    }

    int call(py::handle n) {
        py::handle func = n.attr("func");
        py::list args = n.attr("args");
        if (node_kind(func) == "Name") {
            if (func.attr("id").cast<std::string>() != chain_name) throw Uncovered{};
            return chain(args);
        }
        const std::string name = func.attr("attr").cast<std::string>();
        std::vector<int> data;
        if (func.attr("value").attr("id").cast<std::string>() == operators_name) {
            for (py::handle arg : args) data.push_back(build(arg));
            return add({NodeKind::op, name, data, {}});
        }
        for (std::size_t i = 2; i < args.size(); ++i) data.push_back(build(args[i]));
        const py::str method(name);
        if (name == "hlv_if_fast" && data.size() == 3) return add({NodeKind::where, "", data, method});
        if (name == "hlv_round_fast" && data.size() == 2 && f_.nodes[data[1]].kind == NodeKind::scalar)
            return add({NodeKind::round, "", data, method});
        if ((name == "hlv_isblank_fast" || name == "hlv_isnumber_fast") && data.size() == 1)
            return add({NodeKind::test, name == "hlv_isblank_fast" ? "isblank" : "isnumber", data, method});
        if (name == "hlv_ifna_fast" && data.size() == 2 && f_.nodes[data[1]].kind == NodeKind::scalar)
            return add({NodeKind::fill, "", data, method});
        const auto it = ufunc_functions.find(name);
        if (it == ufunc_functions.end() || data.size() != 1) throw Uncovered{};
        return add({NodeKind::call, it->second, data, method});
    }

    // A folded chain, operator by operator from the left.
    int chain(const py::list& args) {
        int value = build(args[0]);
        for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
            const std::string method = method_of(args[i].attr("value").cast<std::string>());
            value = add({NodeKind::op, method, {value, build(args[i + 1])}, {}});
        }
        return value;
    }

    bool has_column(py::handle n) {
        if (node_kind(n) == "Subscript") return true;
        for (py::handle child : ast_.attr("iter_child_nodes")(n))
            if (has_column(child)) return true;
        return false;
    }

    // The number a constant node writes (int, float or truth value), else None.
    static py::object literal_number(py::handle n) {
        if (node_kind(n) != "Constant") return py::object();
        py::object value = n.attr("value");
        PyObject* v = value.ptr();
        if (PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v)) return value;
        return py::object();
    }

    py::object compile_scalar(py::handle n) {
        py::object tree = ast_.attr("Expression")(n);
        return py::module_::import("builtins").attr("compile")(tree, "<formula>", "eval");
    }

    FusedFormula& f_;
    py::module_ ast_;
};

// The NumPy values of a numeric column of the frame, or None.  On a plain
// DataFrame with unique column names they come from its blocks, as df[key]
// would box them, without making a Series; otherwise df[key] itself.
py::object column_values(py::handle df, py::handle key) {
    py::object frame_type = hlv::import_attr("pandas", "DataFrame");
    if (py::type::of(df).is(frame_type)) {
        py::object at = df.attr("columns").attr("get_loc")(key);
        if (PyLong_CheckExact(at.ptr())) return df.attr("_mgr").attr("iget_values")(at);
        return py::none();
    }
    py::object series = df[key];
    if (!py::isinstance(series, hlv::import_attr("pandas", "Series"))) return py::none();
    return series.attr("_values");
}

py::object numeric_values(py::handle df, py::handle key, std::intptr_t rows, Dtype& dtype) {
    py::object values = column_values(df, key);
    if (!py::isinstance<py::array>(values)) return py::none();
    py::array array = values;
    if (array.ndim() != 1 || array.shape(0) != rows) return py::none();
    if (!hlv::readable_in_place(array)) return py::none();
    const char kind = array.dtype().kind();
    const auto size = array.itemsize();
    if ((kind == 'i' || kind == 'f') && size == 8) dtype = kind == 'i' ? Dtype::i64 : Dtype::f64;
    else if (kind == 'b' && size == 1) dtype = Dtype::b8;
    else return py::none();
    return values;
}

// The evaluator stands in for the catalogue's own column forms only: a form
// that a caller or a test replaced is called as it is.
bool is_catalogue_function(py::handle fn) {
    py::object module = py::getattr(fn, "__module__", py::none());
    return py::isinstance<py::str>(module) && module.cast<std::string>() == "halvoracore.tableops2";
}

constexpr const char* result_buffer_name = "_fused_result_buffer";
// Frames up to this size reuse one buffer; larger ones get memory of their own.
constexpr std::size_t result_buffer_limit = std::size_t(64) << 20;

// Where a run writes its values.  A fresh array each time costs more than
// the evaluation at a million rows: the allocator hands back pages the
// kernel must fault in and clear, and assigning the column copies anyway.
py::dtype numpy_dtype_of(Dtype dtype) {
    if (dtype == Dtype::f64) return py::dtype::of<double>();
    if (dtype == Dtype::i64) return py::dtype::of<std::int64_t>();
    return py::dtype::of<bool>();
}

py::array result_array(std::intptr_t rows, Dtype dtype, py::object& buffer) {
    const std::size_t bytes = static_cast<std::size_t>(rows) * fused::itemsize(dtype);
    if (bytes > result_buffer_limit) return hlv::import_attr("numpy", "empty")(rows, numpy_dtype_of(dtype));
    py::dict ns = module_namespace();
    py::object kept = ns[result_buffer_name];
    ns[result_buffer_name] = py::none();
    // Only a buffer of our own making is taken back: one writable block of bytes.
    const bool fits = py::isinstance<py::array_t<std::uint8_t>>(kept) &&
                      py::reinterpret_borrow<py::array>(kept).writeable() &&
                      (py::reinterpret_borrow<py::array>(kept).flags() & py::array::c_style) &&
                      static_cast<std::size_t>(py::reinterpret_borrow<py::array>(kept).nbytes()) >= bytes;
    buffer = fits ? kept : py::object(py::array_t<std::uint8_t>(static_cast<py::ssize_t>(std::max(bytes, std::size_t(1) << 16))));
    // A view of the buffer's first bytes, the buffer its base.
    const auto held = py::reinterpret_borrow<py::array>(buffer);
    return py::array(numpy_dtype_of(dtype), {static_cast<py::ssize_t>(rows)}, {}, held.data(), buffer);
}

}  // namespace

std::shared_ptr<FusedFormula> fuse(py::handle body) {
    auto f = std::make_shared<FusedFormula>();
    try {
        Builder(*f).build(body);
    } catch (Uncovered&) {
        return nullptr;
    } catch (py::error_already_set&) {
        return nullptr;
    }
    if (f->nodes.back().kind == NodeKind::scalar || f->nodes.back().kind == NodeKind::column) return nullptr;
    return f;
}

py::object run_fused(FusedFormula& f, py::handle df, py::handle locals, py::object& buffer) {
    const std::intptr_t rows = static_cast<std::intptr_t>(py::len(df));
    if (rows == 0) return py::none();
    std::vector<Dtype> dtypes(f.nodes.size());
    std::vector<py::object> scalars(f.nodes.size()), arrays;
    py::dict globals;
    // Any error here is the interpreter's path's to raise, in its own order.
    try {
        for (std::size_t i = 0; i < f.nodes.size(); ++i) {
            const Node& n = f.nodes[i];
            if (n.kind == NodeKind::column) {
                py::object values = numeric_values(df, n.key, rows, dtypes[i]);
                if (values.is_none()) return py::none();
                arrays.push_back(std::move(values));
            } else if (n.kind == NodeKind::scalar && n.value) {
                scalars[i] = n.value;
            } else if (n.kind == NodeKind::scalar) {
                if (globals.empty()) globals = formula_globals();
                scalars[i] = evaluate(n.key, globals, locals);
            } else if (n.key && !is_catalogue_function(locals["TableopsC2"].attr(n.key))) {
                return py::none();
            }
        }
    } catch (py::error_already_set&) {
        return py::none();
    }
    const std::shared_ptr<TypedProgram> typed = typed_program(f, dtypes, scalars);
    if (!typed) return py::none();
    std::vector<fused::Column> columns;
    for (const py::object& a : arrays) {
        py::array array = a;
        columns.push_back({static_cast<const char*>(array.data()), array.strides(0)});
    }
    py::array out = result_array(rows, typed->program.result, buffer);
    char* data = static_cast<char*>(out.mutable_data());
    bool done;
    {
        py::gil_scoped_release released;
        done = fused::run(typed->program, columns, data, rows, fused::threads_for(rows));
    }
    return done ? py::object(out) : py::none();
}

void keep_result_buffer(py::object buffer) {
    // Only a buffer nothing else holds goes back: a frame that kept a view of it keeps it.
    if (Py_REFCNT(buffer.ptr()) == 1) module_namespace()[result_buffer_name] = std::move(buffer);
}

void add_fused_names(py::module_& m) {
    m.def("_fused_threads", [](std::intptr_t rows) { return fused::threads_for(rows); }, py::arg("rows"));
    m.attr(result_buffer_name) = py::none();
}

}  // namespace hlv::tableops

