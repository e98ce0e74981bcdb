// Typing the fused tree: NumPy's own type resolution and loops for every
// operation, the casts its iterator would make, and pandas' rules where a
// Series takes part.
#include "tableops/formula_arith.hpp"
#include "tableops/formula_fused_tree.hpp"

#include "common/decimal_round.hpp"
#include "common/ufunc_loop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace hlv::tableops::fusion {

namespace {

using fused::Dtype;

const std::pair<const char*, arith::Op> arith_ops[] = {
    {"add", arith::Op::add}, {"sub", arith::Op::sub}, {"mul", arith::Op::mul}, {"truediv", arith::Op::truediv},
    {"floordiv", arith::Op::floordiv}, {"mod", arith::Op::mod}, {"pow", arith::Op::pow}, {"neg", arith::Op::neg},
    {"lt", arith::Op::lt}, {"le", arith::Op::le}, {"gt", arith::Op::gt}, {"ge", arith::Op::ge},
    {"eq", arith::Op::eq}, {"ne", arith::Op::ne},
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


Dtype dtype_of(py::handle dtype) {
    const std::string name = py::str(dtype).cast<std::string>();
    if (name == "int64") return Dtype::i64;
    if (name == "float64") return Dtype::f64;
    if (name == "bool") return Dtype::b8;
    throw Uncovered{};
}

// ROUND's loop over (floats, digits, out), in the layout of NumPy's loops:
// the digits are a constant.
int round_loop(void*, char* const* data, const std::intptr_t* dimensions, const std::intptr_t* strides, void*) {
    std::int64_t digits;
    std::memcpy(&digits, data[1], sizeof digits);
    hlv::round_to_digits(data[0], strides[0], data[2], strides[2], dimensions[0], digits);
    return 0;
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
        if (n.kind == NodeKind::column || n.kind == NodeKind::scalar || n.kind == NodeKind::op) return value(n, v, index);
        const std::size_t start = p_.code.size();
        const Value result = value(n, v, index);
        whole_inputs_kept(args(n, v), result.dtype, start);
        return result;
    }

    // A function's float answer beside a whole number at or past 2**53 (the
    // branch IF takes, a number IFNA fills in) is the row form's, which keeps
    // that number exact: such a number among its inputs leaves the rows to the
    // interpreter.  A float column or an answer of ints needs no look.  The
    // looks go before the function's own code, at `start`, so that its last
    // instruction stays the one that writes its answer.
    void whole_inputs_kept(const std::vector<Value>& ins, Dtype result, std::size_t start) {
        if (result != Dtype::f64) return;
        for (const Value& v : ins) {
            if (v.dtype != Dtype::i64) continue;
            if (v.shape != Shape::scalar) {
                p_.code.insert(p_.code.begin() + static_cast<std::ptrdiff_t>(start), {fused::OpKind::exact, {v.slot}});
                continue;
            }
            const double x = PyFloat_AsDouble(v.scalar.ptr());
            if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
            if (!(std::fabs(x) < 9007199254740992.0)) throw Uncovered{};
        }
    }

    Value value(const Node& n, const std::vector<Value>& v, std::size_t index) {
        switch (n.kind) {
        case NodeKind::column:
            return {Shape::series, columns_[index], slot(fused::SlotKind::column, columns_[index], column_index_++), {}};
        case NodeKind::scalar: return scalar(scalars_[index]);
        case NodeKind::op: return op(n.op, args(n, v));
        case NodeKind::call: {
            const Value& x = v[n.args[0]];
            // NumPy's functions give float16 for bools; NOT's gives truth values,
            // and a truth value for NaN too, where NOT of a missing value is missing.
            if (x.dtype == Dtype::b8 && n.op != "logical_not") throw Uncovered{};
            if (x.dtype == Dtype::f64 && n.op == "logical_not") throw Uncovered{};
            // Ints whose size, negation or square leaves int64 are the column form's to make exact.
            if (x.dtype == Dtype::i64 && (n.op == "absolute" || n.op == "negative" || n.op == "square")) throw Uncovered{};
            return ufunc(n.op, {x}, x.shape, true);
        }
        case NodeKind::round: return round(v[n.args[0]], v[n.args[1]]);
        case NodeKind::where: return where(v[n.args[0]], v[n.args[1]], v[n.args[2]]);
        case NodeKind::test: return test(n.op, v[n.args[0]]);
        case NodeKind::fill: return fill(v[n.args[0]], v[n.args[1]]);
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
        const auto found = hlv::ufunc_loop(uf, py::tuple(types));
        if (!found || found->requires_pyapi) throw Uncovered{};
        const py::tuple dtypes = found->dtypes;
        fused::Instr instr{fused::OpKind::ufunc, {}};
        for (std::size_t i = 0; i < ins.size(); ++i) instr.in.push_back(as_dtype(ins[i], dtype_of(dtypes[i])));
        const Dtype result = dtype_of(dtypes[ins.size()]);
        out_.keep.push_back(found->capsule);
        instr.loop = found->loop;
        instr.context = found->context;
        instr.auxdata = found->auxdata;
        instr.check_fp = warns && !found->no_floatingpoint_errors;
        instr.out = slot(fused::SlotKind::scratch, result);
        p_.code.push_back(instr);
        return {shape, result, instr.out, {}};
    }

    // A formula operator: the kernels the operators run over NumPy columns
    // (formula_arith.hpp), so both give the same bits; truth values count 1
    // and 0.  A kernel that meets what int64 cannot hold leaves the rows to
    // the evaluation, which answers with exact ints.
    Value op(const std::string& name, std::vector<Value> ins) {
        bool series = false, any_float = false;
        for (const Value& v : ins) {
            series |= v.shape == Shape::series;
            any_float |= v.dtype == Dtype::f64;
        }
        const Shape shape = series ? Shape::series : Shape::array;
        if (name == "invert" || name.rfind("bit", 0) == 0) return bits(name, ins, shape, any_float);
        const auto found = std::find_if(std::begin(arith_ops), std::end(arith_ops),
                                        [&](const auto& entry) { return name == entry.first; });
        if (found == std::end(arith_ops)) throw Uncovered{};
        const arith::Op o = found->second;
        const bool compare = arith::is_comparison(o);
        const Dtype common = any_float && !compare ? Dtype::f64 : Dtype::i64;
        fused::Instr instr{fused::OpKind::kernel, {}};
        std::string kinds;
        for (const Value& v : ins) {
            // A comparison takes each operand in its own kind, arithmetic one
            // dtype for both; a truth value is an integer either way.
            const Dtype want = compare ? (v.dtype == Dtype::f64 ? Dtype::f64 : Dtype::i64) : common;
            instr.in.push_back(as_dtype(v, want));
            kinds += want == Dtype::f64 ? 'f' : 'i';
        }
        instr.kernel = arith::kernel_of(o, kinds[0], kinds.size() > 1 ? kinds[1] : kinds[0]);
        if (!instr.kernel) throw Uncovered{};
        const Dtype result = compare ? Dtype::b8 : (common == Dtype::f64 || o == arith::Op::truediv) ? Dtype::f64 : Dtype::i64;
        instr.out = slot(fused::SlotKind::scratch, result);
        p_.code.push_back(instr);
        return {shape, result, instr.out, {}};
    }

    // `&`, `|`, `^` and `~` of truth values and integers: NumPy's own loops,
    // a truth value beside an integer counting 1 or 0.
    Value bits(const std::string& name, std::vector<Value> ins, Shape shape, bool any_float) {
        if (any_float) throw Uncovered{};
        if (name == "invert") return ufunc(ins[0].dtype == Dtype::b8 ? "logical_not" : "invert", ins, shape, false);
        if (ins[0].dtype != ins[1].dtype)
            for (Value& v : ins) v = {v.shape, Dtype::i64, as_dtype(v, Dtype::i64), v.scalar};
        return ufunc(name == "bitand" ? "bitwise_and" : name == "bitor" ? "bitwise_or" : "bitwise_xor", ins, shape, false);
    }

    // ROUND: an integer keeps its value; a float is rounded as the
    // interpreter rounds it, by the kernel the column form uses too.
    Value round(const Value& x, const Value& digits) {
        if (x.dtype == Dtype::b8 || digits.dtype != Dtype::i64) throw Uncovered{};
        if (x.dtype == Dtype::i64) {
            if (digits.scalar.cast<long long>() < 0) throw Uncovered{};
            const int out = slot(fused::SlotKind::scratch, Dtype::i64);
            p_.code.push_back({fused::OpKind::copy, {x.slot}, out});
            return {x.shape, Dtype::i64, out, {}};
        }
        fused::Instr instr{fused::OpKind::ufunc, {x.slot, as_dtype(digits, Dtype::i64)}};
        instr.loop = round_loop;
        instr.out = slot(fused::SlotKind::scratch, Dtype::f64);
        p_.code.push_back(instr);
        return {x.shape, Dtype::f64, instr.out, {}};
    }

    // np.where(c, a, b): the dtype np.where gives these operands.
    Value where(const Value& c, const Value& a, const Value& b) {
        // A truth value beside a number keeps its own kind row by row, as
        // the formula functions read IF; NumPy would make it a number.
        if ((a.dtype == Dtype::b8) != (b.dtype == Dtype::b8)) throw Uncovered{};
        // A NaN condition is missing, which IF reads as not true: the column form's to read.
        if (c.dtype == Dtype::f64) throw Uncovered{};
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

    // A column of one value throughout (a test's answer where no value can
    // be missing), shaped like `like`.
    Value filled(const Value& like, Dtype dtype, py::handle value) {
        const int out = slot(fused::SlotKind::scratch, dtype);
        p_.code.push_back({fused::OpKind::copy, {constant(dtype, value)}, out});
        return {like.shape, dtype, out, {}};
    }

    // ISBLANK as pd.isna and ISNUMBER as its element test give them on a
    // numeric column: only a float can be missing, a truth value is no number.
    Value test(const std::string& op, const Value& x) {
        if (x.shape == Shape::scalar) throw Uncovered{};
        if (x.dtype != Dtype::f64) return filled(x, Dtype::b8, py::bool_(op == "isnumber" && x.dtype == Dtype::i64));
        const Value missing = ufunc("isnan", {x}, x.shape, false);
        return op == "isblank" ? missing : ufunc("logical_not", {missing}, x.shape, false);
    }

    // IFNA(column, number): the missing rows take the number and the column
    // keeps its dtype, as fillna gives; a number a float column cannot hold
    // exactly is pandas' to settle.
    Value fill(const Value& x, const Value& number) {
        if (x.shape != Shape::series || number.shape != Shape::scalar) throw Uncovered{};
        if (x.dtype != Dtype::f64) {
            const int out = slot(fused::SlotKind::scratch, x.dtype);
            p_.code.push_back({fused::OpKind::copy, {x.slot}, out});
            return {x.shape, x.dtype, out, {}};
        }
        if (!py::float_(number.scalar).equal(number.scalar)) throw Uncovered{};
        const Value missing = ufunc("isnan", {x}, x.shape, false);
        const int out = slot(fused::SlotKind::scratch, Dtype::f64);
        p_.code.push_back({fused::OpKind::where, {missing.slot, constant(Dtype::f64, number.scalar), x.slot}, out});
        return {x.shape, Dtype::f64, out, {}};
    }

    const FusedFormula& f_;
    const std::vector<Dtype>& columns_;
    const std::vector<py::object>& scalars_;
    TypedProgram& out_;
    fused::Program& p_;
    py::module_ np_;
    int column_index_ = 0;
};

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

}  // namespace

const char* dtype_name(Dtype d) { return d == Dtype::i64 ? "int64" : d == Dtype::f64 ? "float64" : "bool"; }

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

}  // namespace hlv::tableops::fusion
