#include "tableops/formula_fused.hpp"

#include "common/pyutil.hpp"
#include "tableops/formula_guard.hpp"
#include "tableops/formula_power.hpp"
#include "tableops/formula_program.hpp"
#include "tableops/runner.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

namespace hlv::tableops {

namespace {

using fused::Dtype;

// Thrown while building or typing: the interpreter's path takes the formula.
struct Uncovered {};

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

enum class NodeKind { column, scalar, op, call, round, where };

// One node of the expression, children first.  `op` is the NumPy ufunc of an
// operator (run under pandas' rules when a Series takes part) or of a
// function's column form (always NumPy's own call).
struct Node {
    NodeKind kind;
    std::string op;
    std::vector<int> args;
    py::object key;  // column: the column name; scalar: the compiled subexpression; else the method name
};

const std::map<std::string, std::string> operators = {
    {"Add", "add"},          {"Sub", "subtract"},     {"Mult", "multiply"},       {"Div", "true_divide"},
    {"FloorDiv", "floor_divide"}, {"Mod", "remainder"}, {"BitAnd", "bitwise_and"}, {"BitOr", "bitwise_or"},
    {"BitXor", "bitwise_xor"}, {"Lt", "less"},        {"LtE", "less_equal"},      {"Gt", "greater"},
    {"GtE", "greater_equal"}, {"Eq", "equal"},        {"NotEq", "not_equal"},     {"USub", "negative"},
    {"UAdd", "positive"},    {"Invert", "invert"},
};

// The column forms that are a single call of a NumPy ufunc on their one
// argument (their bodies in tableops2), by method name.
const std::map<std::string, std::string> ufunc_functions = {
    {"hlv_acos_fast", "arccos"},    {"hlv_asin_fast", "arcsin"},    {"hlv_atan_fast", "arctan"},
    {"hlv_cos_fast", "cos"},        {"hlv_sin_fast", "sin"},        {"hlv_tan_fast", "tan"},
    {"hlv_sinh_fast", "sinh"},      {"hlv_cosh_fast", "cosh"},      {"hlv_tanh_fast", "tanh"},
    {"hlv_arcsinh_fast", "arcsinh"}, {"hlv_arccosh_fast", "arccosh"}, {"hlv_arctanh_fast", "arctanh"},
    {"hlv_degrees_fast", "degrees"}, {"hlv_radians_fast", "radians"}, {"hlv_log2_fast", "log2"},
    {"hlv_log10_fast", "log10"},    {"hlv_sqrt_fast", "sqrt"},      {"hlv_exp_fast", "exp"},
    {"hlv_ln_fast", "log"},         {"hlv_abs_fast", "absolute"},   {"hlv_square_fast", "square"},
    {"hlv_negative_fast", "negative"}, {"hlv_sign_fast", "sign"},   {"hlv_cbrt_fast", "cbrt"},
    {"hlv_floor2_fast", "floor"},   {"hlv_ceiling2_fast", "ceil"},
};

std::string op_name(py::handle op) {
    const auto it = operators.find(node_kind(op));
    if (it == operators.end()) throw Uncovered{};
    return it->second;
}

}  // namespace

// The typed program of one set of input dtypes and constants, with the
// NumPy objects its loops live in.
struct TypedProgram {
    fused::Program program;
    std::vector<py::object> keep;
};

class FusedFormula {
public:
    std::vector<Node> nodes;
    // Keyed by the input dtypes and the constants' values; null where a
    // signature is not covered, so it is not typed again.
    std::unordered_map<std::string, std::shared_ptr<TypedProgram>> typed;
};

namespace {

class Builder {
public:
    explicit Builder(FusedFormula& f) : f_(f), ast_(py::module_::import("ast")) {}

    int build(py::handle n) {
        if (!has_column(n)) return add({NodeKind::scalar, "", {}, compile_scalar(n)});
        const std::string kind = node_kind(n);
        if (kind == "Subscript") return add({NodeKind::column, "", {}, n.attr("slice").attr("value")});
        if (kind == "BinOp") return binary(op_name(n.attr("op")), n.attr("left"), n.attr("right"));
        if (kind == "Compare") {
            if (py::len(n.attr("ops")) != 1) throw Uncovered{};  // a chain asks a Series for its truth
            return binary(op_name(n.attr("ops")[py::int_(0)]), n.attr("left"), n.attr("comparators")[py::int_(0)]);
        }
        if (kind == "UnaryOp") {
            const std::string op = op_name(n.attr("op"));
            const int x = build(n.attr("operand"));
            return add({NodeKind::op, op, {x}, {}});
        }
        if (kind == "Call") return call(n);
        throw Uncovered{};
    }

private:
    int add(Node node) {
        f_.nodes.push_back(std::move(node));
        return static_cast<int>(f_.nodes.size()) - 1;
    }

    int binary(const std::string& op, py::handle left, py::handle right) {
        const int l = build(left);
        const int r = build(right);
        return add({NodeKind::op, op, {l, r}, {}});
    }

    int call(py::handle n) {
        py::handle func = n.attr("func");
        py::list args = n.attr("args");
        if (node_kind(func) == "Name") {
            if (func.attr("id").cast<std::string>() != power_name || args.size() != 2) throw Uncovered{};
            return binary("power", args[0], args[1]);
        }
        const std::string name = func.attr("attr").cast<std::string>();
        std::vector<int> data;
        for (std::size_t i = 2; i < args.size(); ++i) data.push_back(build(args[i]));
        const py::str method(name);
        if (name == "hlv_if_fast" && data.size() == 3) return add({NodeKind::where, "", data, method});
        if (name == "hlv_round_fast" && data.size() == 2 && f_.nodes[data[1]].kind == NodeKind::scalar)
            return add({NodeKind::round, "", data, method});
        const auto it = ufunc_functions.find(name);
        if (it == ufunc_functions.end() || data.size() != 1) throw Uncovered{};
        return add({NodeKind::call, it->second, data, method});
    }

    bool has_column(py::handle n) {
        if (node_kind(n) == "Subscript") return true;
        for (py::handle child : ast_.attr("iter_child_nodes")(n))
            if (has_column(child)) return true;
        return false;
    }

    py::object compile_scalar(py::handle n) {
        py::object tree = ast_.attr("Expression")(n);
        return py::module_::import("builtins").attr("compile")(tree, "<formula>", "eval");
    }

    FusedFormula& f_;
    py::module_ ast_;
};

// What the typing knows of a node's value: a Series of the frame's index,
// a bare array (what np.where gives), or one value.
enum class Shape { series, array, scalar };

struct Value {
    Shape shape;
    Dtype dtype;
    int slot;
    py::object scalar;  // the value itself, for Shape::scalar
};

struct CallInfo {
    fused::StridedLoop loop;
    void* context;
    void* auxdata;
    unsigned char requires_pyapi;
    unsigned char no_floatingpoint_errors;
};

const char* dtype_name(Dtype d) { return d == Dtype::i64 ? "int64" : d == Dtype::f64 ? "float64" : "bool"; }

Dtype dtype_of(py::handle dtype) {
    const std::string name = py::str(dtype).cast<std::string>();
    if (name == "int64") return Dtype::i64;
    if (name == "float64") return Dtype::f64;
    if (name == "bool") return Dtype::b8;
    throw Uncovered{};
}

// The ten-power of ndarray.round, as NumPy computes it.
double power_of_ten(int n) {
    static const double small[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    if (n < 9) return small[n];
    double ret = 1e9;
    while (n-- > 9) ret *= 10.;
    return ret;
}

class Typer {
public:
    Typer(const FusedFormula& f, const std::vector<Dtype>& columns, const std::vector<py::object>& scalars,
          TypedProgram& out)
        : f_(f), columns_(columns), scalars_(scalars), out_(out), p_(out.program), np_(py::module_::import("numpy")) {}

    void type() {
        std::vector<Value> values;
        for (std::size_t i = 0; i < f_.nodes.size(); ++i) values.push_back(node(f_.nodes[i], values, i));
        const Value& root = values.back();
        if (root.shape == Shape::scalar || p_.code.empty() || p_.code.back().out != root.slot ||
            p_.slots[root.slot].kind != fused::SlotKind::scratch)
            throw Uncovered{};
        p_.slots[root.slot].kind = fused::SlotKind::result;
        p_.result = root.dtype;
        share_scratch();
    }

private:
    // Scratch buffers in use at once stay few, so a block's values stay in
    // the first-level cache: a value's buffer is taken again once its last
    // reader ran, never by that reader's own output.
    void share_scratch() {
        std::vector<std::size_t> last_read(p_.slots.size(), 0);
        for (std::size_t k = 0; k < p_.code.size(); ++k)
            for (int in : p_.code[k].in) last_read[in] = k;
        std::vector<int> free;
        for (std::size_t k = 0; k < p_.code.size(); ++k) {
            const fused::Instr& instr = p_.code[k];
            if (instr.out >= 0 && p_.slots[instr.out].kind == fused::SlotKind::scratch) {
                if (free.empty()) free.push_back(p_.scratch_buffers++);
                p_.slots[instr.out].index = free.back();
                free.pop_back();
            }
            for (std::size_t i = 0; i < instr.in.size(); ++i) {
                const int in = instr.in[i];
                const bool first = std::find(instr.in.begin(), instr.in.begin() + i, in) == instr.in.begin() + i;
                if (first && p_.slots[in].kind == fused::SlotKind::scratch && last_read[in] == k)
                    free.push_back(p_.slots[in].index);
            }
        }
    }

    Value node(const Node& n, const std::vector<Value>& v, std::size_t index) {
        switch (n.kind) {
        case NodeKind::column:
            return {Shape::series, columns_[index], slot(fused::SlotKind::column, columns_[index], column_index_++), {}};
        case NodeKind::scalar: return scalar(scalars_[index]);
        case NodeKind::op: return op(n.op, args(n, v));
        case NodeKind::call: {
            const Value& x = v[n.args[0]];
            if (x.dtype == Dtype::b8) throw Uncovered{};  // NumPy's functions give float16 for bools
            return ufunc(n.op, {x}, x.shape, true);
        }
        case NodeKind::round: return round(v[n.args[0]], v[n.args[1]]);
        case NodeKind::where: return where(v[n.args[0]], v[n.args[1]], v[n.args[2]]);
        }
        throw Uncovered{};
    }

    static std::vector<Value> args(const Node& n, const std::vector<Value>& v) {
        std::vector<Value> out;
        for (int a : n.args) out.push_back(v[a]);
        return out;
    }

    int slot(fused::SlotKind kind, Dtype dtype, int index = 0) {
        p_.slots.push_back({kind, dtype, index});
        return static_cast<int>(p_.slots.size()) - 1;
    }

    int constant(Dtype dtype, py::handle value) {
        std::uint64_t bits = 0;
        if (dtype == Dtype::f64) {
            const double d = PyFloat_AsDouble(value.ptr());
            if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            std::memcpy(&bits, &d, sizeof d);
        } else if (dtype == Dtype::i64) {
            const std::int64_t i = value.cast<std::int64_t>();
            std::memcpy(&bits, &i, sizeof i);
        } else {
            bits = PyObject_IsTrue(value.ptr()) ? 1 : 0;
        }
        p_.constants.push_back(bits);
        return slot(fused::SlotKind::constant, dtype, static_cast<int>(p_.constants.size()) - 1);
    }

    // An int that fits 64 bits or a float, as Python's or NumPy's own scalar.
    Value scalar(const py::object& value) {
        PyObject* o = value.ptr();
        const bool is_int = PyLong_CheckExact(o) || py::isinstance(value, np_.attr("int64"));
        const bool is_float = PyFloat_CheckExact(o) || py::isinstance(value, np_.attr("float64"));
        if (!is_int && !is_float) throw Uncovered{};
        if (is_int) {
            int overflow = 0;
            PyLong_AsLongLongAndOverflow(py::int_(value).ptr(), &overflow);
            if (overflow) throw Uncovered{};
        }
        const Dtype dtype = is_int ? Dtype::i64 : Dtype::f64;
        return {Shape::scalar, dtype, constant(dtype, value), value};
    }

    // What NumPy's type resolution gets for a value: the dtype, or for one
    // value the Python type, which NumPy weighs as a "weak" scalar.
    py::object resolution_type(const Value& v) {
        if (v.shape != Shape::scalar) return np_.attr("dtype")(dtype_name(v.dtype));
        return py::module_::import("builtins").attr(v.dtype == Dtype::i64 ? "int" : "float");
    }

    // The slot holding `v` as `want`: itself, a converted constant or a cast.
    int as_dtype(const Value& v, Dtype want) {
        if (v.dtype == want) return v.slot;
        if (v.shape == Shape::scalar) return constant(want, v.scalar);
        if (want == Dtype::b8 || (v.dtype == Dtype::f64)) throw Uncovered{};
        const int out = slot(fused::SlotKind::scratch, want);
        p_.code.push_back({fused::OpKind::cast, {v.slot}, out});
        return out;
    }

    // NumPy's loop for `name` over `ins`, as NumPy resolves their dtypes.
    Value ufunc(const std::string& name, const std::vector<Value>& ins, Shape shape, bool warns) {
        py::object uf = np_.attr(name.c_str());
        py::list types;
        for (const Value& v : ins) types.append(resolution_type(v));
        types.append(py::none());
        // NumPy's low-level loop access: inputs it refuses, or a NumPy whose
        // call information has another layout, leave the formula to the interpreter.
        py::tuple dtypes;
        py::object capsule;
        const CallInfo* info = nullptr;
        try {
            py::tuple resolved = uf.attr("_resolve_dtypes_and_context")(py::tuple(types));
            dtypes = resolved[0];
            capsule = resolved[1];
            uf.attr("_get_strided_loop")(capsule);
            info = static_cast<const CallInfo*>(PyCapsule_GetPointer(capsule.ptr(), "numpy_1.24_ufunc_call_info"));
            if (!info) throw py::error_already_set();
        } catch (py::error_already_set&) {
            throw Uncovered{};
        }
        if (info->requires_pyapi) throw Uncovered{};
        fused::Instr instr{fused::OpKind::ufunc, {}};
        for (std::size_t i = 0; i < ins.size(); ++i) instr.in.push_back(as_dtype(ins[i], dtype_of(dtypes[i])));
        const Dtype result = dtype_of(dtypes[ins.size()]);
        out_.keep.push_back(capsule);
        instr.loop = info->loop;
        instr.context = info->context;
        instr.auxdata = info->auxdata;
        instr.check_fp = warns && !info->no_floatingpoint_errors;
        instr.out = slot(fused::SlotKind::scratch, result);
        p_.code.push_back(instr);
        return {shape, result, instr.out, {}};
    }

    // An operator: pandas' rules when a Series takes part (NumPy's warnings
    // silenced), NumPy's own otherwise.
    Value op(const std::string& name, const std::vector<Value>& ins) {
        bool series = false, any_bool = false, all_bool = true, any_float = false;
        for (const Value& v : ins) {
            series |= v.shape == Shape::series;
            any_bool |= v.dtype == Dtype::b8;
            all_bool &= v.dtype == Dtype::b8;
            any_float |= v.dtype == Dtype::f64;
        }
        const Shape shape = series ? Shape::series : Shape::array;
        const bool unary = ins.size() == 1;
        if (unary && name != "invert" && any_bool) throw Uncovered{};  // pandas and NumPy each have their own ways
        if (name.rfind("bitwise_", 0) == 0 && (any_float || (any_bool && !all_bool))) throw Uncovered{};
        if ((name == "true_divide" || name == "floor_divide" || name == "power") && any_bool) throw Uncovered{};
        if (name == "power" && ins[1].shape == Shape::scalar) {
            // ndarray ** scalar takes square, sqrt or reciprocal for some exponents.
            const double e = py::float_(ins[1].scalar).cast<double>();
            if (e == -1.0 || e == 0.5) throw Uncovered{};
        }
        const Value out = ufunc(name, ins, shape, !series);
        const bool integer = out.dtype == Dtype::i64;
        if (integer && (name == "floor_divide" || name == "remainder"))
            guard(ins[1], fused::OpKind::bail_if_zero, [](std::int64_t v) { return v == 0; });
        if (integer && name == "power") guard(ins[1], fused::OpKind::bail_if_negative, [](std::int64_t v) { return v < 0; });
        return out;
    }

    // Integer values NumPy or pandas treat apart: a constant one leaves the
    // formula to the interpreter now, a column one when a block holds it.
    template <typename Test>
    void guard(const Value& v, fused::OpKind kind, Test test) {
        const fused::Instr& computed = p_.code.back();
        const int divisor = computed.in[1];
        if (v.shape == Shape::scalar) {
            std::int64_t bits;
            std::memcpy(&bits, &p_.constants[p_.slots[divisor].index], sizeof bits);
            if (test(bits)) throw Uncovered{};
            return;
        }
        p_.code.insert(p_.code.end() - 1, fused::Instr{kind, {divisor}});
    }

    // ndarray.round: a copy for integers, else a scale, rint and unscale.
    Value round(const Value& x, const Value& digits) {
        if (x.dtype == Dtype::b8 || digits.dtype != Dtype::i64) throw Uncovered{};
        const long long d = digits.scalar.cast<long long>();
        if (x.dtype == Dtype::i64) {
            if (d < 0) throw Uncovered{};
            const int out = slot(fused::SlotKind::scratch, Dtype::i64);
            p_.code.push_back({fused::OpKind::copy, {x.slot}, out});
            return {x.shape, Dtype::i64, out, {}};
        }
        if (d < -15 || d > 15) throw Uncovered{};
        const py::float_ factor(power_of_ten(static_cast<int>(d < 0 ? -d : d)));
        const Value f{Shape::scalar, Dtype::f64, constant(Dtype::f64, factor), factor};
        const Value scaled = ufunc(d >= 0 ? "multiply" : "true_divide", {x, f}, x.shape, true);
        const Value whole = ufunc("rint", {scaled}, x.shape, true);
        return ufunc(d >= 0 ? "true_divide" : "multiply", {whole, f}, x.shape, true);
    }

    // np.where(c, a, b): the dtype np.where gives these operands.
    Value where(const Value& c, const Value& a, const Value& b) {
        auto prototype = [&](const Value& v) -> py::object {
            if (v.shape == Shape::scalar) return v.scalar;
            return np_.attr("zeros")(1, dtype_name(v.dtype));
        };
        const Dtype result =
            dtype_of(np_.attr("where")(np_.attr("ones")(1, "bool"), prototype(a), prototype(b)).attr("dtype"));
        const int cond = c.shape == Shape::scalar ? constant(Dtype::b8, c.scalar) : c.slot;
        const int x = as_dtype(a, result), y = as_dtype(b, result);
        const int out = slot(fused::SlotKind::scratch, result);
        p_.code.push_back({fused::OpKind::where, {cond, x, y}, out});
        return {Shape::array, result, out, {}};
    }

    const FusedFormula& f_;
    const std::vector<Dtype>& columns_;
    const std::vector<py::object>& scalars_;
    TypedProgram& out_;
    fused::Program& p_;
    py::module_ np_;
    int column_index_ = 0;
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
    const char kind = array.dtype().kind();
    const char order = array.dtype().byteorder();
    const auto size = array.itemsize();
    if (order == '>') return py::none();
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

// A constant's part of a program's signature: its type and its value.
std::string scalar_key(const py::object& value) {
    PyObject* o = value.ptr();
    if (PyFloat_CheckExact(o)) {
        const double d = PyFloat_AS_DOUBLE(o);
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof d);
        return "f" + std::to_string(bits);
    }
    if (PyLong_CheckExact(o)) return "i" + py::repr(value).cast<std::string>();
    return py::type::of(value).attr("__qualname__").cast<std::string>() + py::repr(value).cast<std::string>();
}

constexpr const char* result_buffer_name = "_fused_result_buffer";
// Frames up to this size reuse one buffer; larger ones get memory of their own.
constexpr std::size_t result_buffer_limit = std::size_t(64) << 20;

// Where a run writes its values.  A fresh array each time costs more than
// the evaluation at a million rows: the allocator hands back pages the
// kernel must fault in and clear, and assigning the column copies anyway.
py::array result_array(std::intptr_t rows, Dtype dtype, py::object& buffer) {
    py::module_ np = py::module_::import("numpy");
    const std::size_t bytes = static_cast<std::size_t>(rows) * fused::itemsize(dtype);
    if (bytes > result_buffer_limit) return np.attr("empty")(rows, dtype_name(dtype));
    py::dict ns = module_namespace();
    py::object kept = ns[result_buffer_name];
    ns[result_buffer_name] = py::none();
    buffer = !kept.is_none() && py::len(kept) >= bytes ? kept : np.attr("empty")(std::max(bytes, std::size_t(1) << 16), "uint8");
    return buffer[py::slice(0, static_cast<py::ssize_t>(bytes), 1)].attr("view")(dtype_name(dtype));
}

std::shared_ptr<TypedProgram> typed_program(FusedFormula& f, const std::vector<Dtype>& columns,
                                            const std::vector<py::object>& scalars) {
    std::string signature;
    for (std::size_t i = 0; i < f.nodes.size(); ++i) {
        if (f.nodes[i].kind == NodeKind::column) signature += dtype_name(columns[i]);
        else if (f.nodes[i].kind == NodeKind::scalar)
            signature += scalar_key(scalars[i]);
        signature += '|';
    }
    const auto found = f.typed.find(signature);
    if (found != f.typed.end()) return found->second;
    auto typed = std::make_shared<TypedProgram>();
    // Whatever the typing cannot settle is the interpreter's to evaluate.
    try {
        Typer(f, columns, scalars, *typed).type();
    } catch (Uncovered&) {
        typed = nullptr;
    } catch (py::error_already_set&) {
        typed = nullptr;
    } catch (py::cast_error&) {
        typed = nullptr;
    }
    f.typed[signature] = typed;
    return typed;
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
    // Any error here is the interpreter's path's to raise, in its own order.
    try {
        for (std::size_t i = 0; i < f.nodes.size(); ++i) {
            const Node& n = f.nodes[i];
            if (n.kind == NodeKind::column) {
                py::object values = numeric_values(df, n.key, rows, dtypes[i]);
                if (values.is_none()) return py::none();
                arrays.push_back(std::move(values));
            } else if (n.kind == NodeKind::scalar) {
                scalars[i] = evaluate(n.key, formula_globals(), locals);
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
