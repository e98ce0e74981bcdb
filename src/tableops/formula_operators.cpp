#include "tableops/formula_operators.hpp"

#include "common/error_note.hpp"
#include "common/numpy_reading.hpp"
#include "common/whole_numbers.hpp"
#include "common/errors.hpp"
#include "common/int_power.hpp"
#include "common/native_array.hpp"
#include "tableops/formula_arith.hpp"
#include "tableops/formula_repeat.hpp"
#include "tableops/runner.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>
#include <string_view>

namespace hlv::tableops {

namespace {

using arith::Op;

py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// A module the caller has loaded.  Formula code runs without builtins, so an
// import through `__import__` would fail there; this one does not.
py::object loaded(const char* module, const char* name) {
    const py::tuple from = py::make_tuple(name);
    return own(PyImport_ImportModuleLevel(module, nullptr, nullptr, from.ptr(), 0)).attr(name);
}

enum class Method : std::uint8_t {
    add, sub, mul, truediv, floordiv, mod, pow, neg, lt, le, gt, ge, eq, ne, invert, bitand_, bitor_, bitxor_
};

struct MethodInfo {
    Method method;
    const char* name;    // on `_hlv_ops`
    const char* kind;    // the ast operator node
    const char* symbol;  // in error texts
};

const MethodInfo methods[] = {
    {Method::add, "add", "Add", "+"},           {Method::sub, "sub", "Sub", "-"},
    {Method::mul, "mul", "Mult", "*"},          {Method::truediv, "truediv", "Div", "/"},
    {Method::floordiv, "floordiv", "FloorDiv", "//"}, {Method::mod, "mod", "Mod", "%"},
    {Method::pow, "pow", "Pow", "**"},          {Method::neg, "neg", "USub", "-"},
    {Method::lt, "lt", "Lt", "<"},              {Method::le, "le", "LtE", "<="},
    {Method::gt, "gt", "Gt", ">"},              {Method::ge, "ge", "GtE", ">="},
    {Method::eq, "eq", "Eq", "=="},             {Method::ne, "ne", "NotEq", "!="},
    {Method::invert, "invert", "Invert", "~"},  {Method::bitand_, "bitand", "BitAnd", "&"},
    {Method::bitor_, "bitor", "BitOr", "|"},    {Method::bitxor_, "bitxor", "BitXor", "^"},
};

const MethodInfo& info(Method m) { return methods[static_cast<int>(m)]; }

bool unary(Method m) { return m == Method::neg || m == Method::invert; }
bool bitwise(Method m) { return m >= Method::invert; }
bool comparison(Method m) { return m >= Method::lt && m <= Method::ne; }
Op arith_op(Method m) { return static_cast<Op>(m); }  // the first fourteen agree

int rich_op(Method m) {
    switch (m) {
    case Method::lt: return Py_LT;
    case Method::le: return Py_LE;
    case Method::gt: return Py_GT;
    case Method::ge: return Py_GE;
    case Method::eq: return Py_EQ;
    default: return Py_NE;
    }
}

// ---- single values ---------------------------------------------------------

enum class Kind : std::uint8_t { missing, truth, integer, real, other };

// A single value as the operators read it: numbers as Python's int or a
// double (NumPy's scalars too), truth values apart, every missing value one.
struct Value {
    Kind kind;
    py::object number;  // truth and integer: a Python int; real: a float
    double real = 0.0;
};

bool nat_scalar(PyObject* o) {
    // NaT is the one value unequal to itself.
    const py::object unequal = own(PyObject_RichCompare(o, o, Py_NE));
    const int r = PyObject_IsTrue(unequal.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

Value read(py::handle h) {
    PyObject* o = h.ptr();
    if (o == Py_None) return {Kind::missing, {}};
    if (PyUnicode_Check(o)) return {Kind::other, {}};
    if (PyBool_Check(o)) return {Kind::truth, py::int_(o == Py_True ? 1 : 0)};
    if (PyLong_Check(o)) return {Kind::integer, py::reinterpret_borrow<py::object>(h)};
    if (PyFloat_Check(o)) {
        const double d = PyFloat_AS_DOUBLE(o);
        if (std::isnan(d)) return {Kind::missing, {}};
        return {Kind::real, PyFloat_CheckExact(o) ? py::reinterpret_borrow<py::object>(h) : own(PyFloat_FromDouble(d)), d};
    }
    const std::string_view type = Py_TYPE(o)->tp_name;
    if (type == "NAType" || type == "NaTType") return {Kind::missing, {}};
    if (type.rfind("numpy.", 0) != 0) return {Kind::other, {}};
    if (type == "numpy.bool_" || type == "numpy.bool") return {Kind::truth, py::int_(PyObject_IsTrue(o) ? 1 : 0)};
    if (type.rfind("numpy.int", 0) == 0 || type.rfind("numpy.uint", 0) == 0 || type == "numpy.longlong" ||
        type == "numpy.ulonglong")
        return {Kind::integer, own(PyNumber_Index(o))};
    if (type.rfind("numpy.float", 0) == 0 || type == "numpy.longdouble") {
        const double d = PyFloat_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (std::isnan(d)) return {Kind::missing, {}};
        return {Kind::real, own(PyFloat_FromDouble(d)), d};
    }
    if ((type == "numpy.datetime64" || type == "numpy.timedelta64") && nat_scalar(o)) return {Kind::missing, {}};
    return {Kind::other, {}};
}

bool numeric(const Value& v) { return v.kind == Kind::truth || v.kind == Kind::integer || v.kind == Kind::real; }

// A number as a double; an int past the float range is an infinity.
double as_double(const Value& v) {
    if (v.kind == Kind::real) return v.real;
    const double d = PyLong_AsDouble(v.number.ptr());
    if (d != -1.0 || !PyErr_Occurred()) return d;
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    return Py_SIZE(v.number.ptr()) < 0 ? -INFINITY : INFINITY;
}

int sign_of(const Value& v) {
    if (v.kind == Kind::real) return (v.real > 0) - (v.real < 0);
    return Py_SIZE(v.number.ptr()) > 0 ? 1 : Py_SIZE(v.number.ptr()) < 0 ? -1 : 0;
}

bool date_like(py::handle x) {
    const std::string_view type = Py_TYPE(x.ptr())->tp_name;
    if (type == "NaTType" || type == "numpy.datetime64" || type == "numpy.timedelta64") return true;
    for (const char* name : {"date", "timedelta"}) {
        const int is = PyObject_IsInstance(x.ptr(), loaded("datetime", name).ptr());
        if (is < 0) throw py::error_already_set();
        if (is) return true;
    }
    return false;
}

// What arithmetic with a missing operand gives: NaT beside a date or a
// duration, None beside a text, else NaN.
py::object missing_like(py::handle a, py::handle b) {
    for (py::handle x : {a, b}) {
        if (PyUnicode_Check(x.ptr())) return py::none();
        if (date_like(x)) return loaded("pandas", "NaT");
    }
    return py::float_(NAN);
}

py::object of_double(double d) { return own(PyFloat_FromDouble(d)); }

[[noreturn]] void rethrow_with_note(Method m, py::handle a, py::handle b) {
    py::error_already_set e;
    std::string values;
    try {
        values = unary(m) ? noted_value(a) : noted_value(a) + ", " + noted_value(b);
    } catch (py::error_already_set&) {
        // Values that cannot even be described: the operator alone.
    }
    add_error_note(e, "'" + std::string(info(m).symbol) + "'", values);
    throw e;
}

py::object python_op(Method m, py::handle a, py::handle b) {
    PyObject* r = nullptr;
    switch (m) {
    case Method::add: r = PyNumber_Add(a.ptr(), b.ptr()); break;
    case Method::sub: r = PyNumber_Subtract(a.ptr(), b.ptr()); break;
    case Method::mul:
        try {
            return bounded_product(a, b);
        } catch (py::error_already_set& e) {
            e.restore();
            rethrow_with_note(m, a, b);
        }
    case Method::truediv: r = PyNumber_TrueDivide(a.ptr(), b.ptr()); break;
    case Method::floordiv: r = PyNumber_FloorDivide(a.ptr(), b.ptr()); break;
    case Method::mod: r = PyNumber_Remainder(a.ptr(), b.ptr()); break;
    case Method::pow: r = PyNumber_Power(a.ptr(), b.ptr(), Py_None); break;
    case Method::neg: r = PyNumber_Negative(a.ptr()); break;
    case Method::invert: r = PyNumber_Invert(a.ptr()); break;
    case Method::bitand_: r = PyNumber_And(a.ptr(), b.ptr()); break;
    case Method::bitor_: r = PyNumber_Or(a.ptr(), b.ptr()); break;
    case Method::bitxor_: r = PyNumber_Xor(a.ptr(), b.ptr()); break;
    default: break;
    }
    if (!r) rethrow_with_note(m, a, b);
    return py::reinterpret_steal<py::object>(r);
}

// Integers, exactly.
py::object int_arith(Method m, const Value& a, const Value& b) {
    const Op op = arith_op(m);
    int oa = 0, ob = 0;
    const long long x = PyLong_AsLongLongAndOverflow(a.number.ptr(), &oa);
    const long long y = m == Method::neg ? 0 : PyLong_AsLongLongAndOverflow(b.number.ptr(), &ob);
    std::int64_t out;
    if (!oa && !ob && arith::int_op(op, x, y, out)) return py::int_(out);
    const bool zero = m != Method::neg && sign_of(b) == 0;
    switch (m) {
    case Method::truediv: {
        if (zero) return of_double(as_double(a) / 0.0);
        PyObject* r = PyNumber_TrueDivide(a.number.ptr(), b.number.ptr());
        if (r) return py::reinterpret_steal<py::object>(r);
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        return of_double(sign_of(a) * sign_of(b) * INFINITY);
    }
    case Method::floordiv:
    case Method::mod:
        if (zero) return of_double(NAN);
        break;
    case Method::pow:
        if (sign_of(b) < 0) return of_double(std::pow(as_double(a), as_double(b)));
        return hlv::bounded_int_power(a.number, b.number);
    default: break;
    }
    return python_op(m, a.number, b.number);
}

// A duration times a number: past the range of durations (an infinity
// included) it has no duration, NaT, as pandas gives it for a column.
std::optional<py::object> duration_product(Method m, py::handle a, const Value& va, py::handle b, const Value& vb) {
    if (m != Method::mul) return std::nullopt;
    const py::object duration = loaded("datetime", "timedelta");
    if (!(py::isinstance(a, duration) && numeric(vb)) && !(py::isinstance(b, duration) && numeric(va))) return std::nullopt;
    PyObject* r = PyNumber_Multiply(a.ptr(), b.ptr());
    if (r) return py::reinterpret_steal<py::object>(r);
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) rethrow_with_note(m, a, b);
    PyErr_Clear();
    return loaded("pandas", "NaT");
}

py::object arithmetic(Method m, py::handle a, py::handle b) {
    const Value va = read(a), vb = unary(m) ? Value{Kind::integer, py::int_(0)} : read(b);
    if (va.kind == Kind::missing || vb.kind == Kind::missing) {
        if (m == Method::neg && va.kind == Kind::missing)
            return date_like(a) ? loaded("pandas", "NaT") : py::object(py::float_(NAN));
        return missing_like(a, unary(m) ? a : b);
    }
    if (auto product = duration_product(m, a, va, b, vb)) return *product;
    if (!numeric(va) || !numeric(vb)) return python_op(m, a, b);
    if (va.kind != Kind::real && vb.kind != Kind::real) return int_arith(m, va, vb);
    return of_double(arith::float_op(arith_op(m), as_double(va), as_double(vb)));
}

[[noreturn]] void unordered(Method m, py::handle a, py::handle b) {
    hlv::raise(PyExc_TypeError, "'" + std::string(info(m).symbol) + "' not supported between " +
                                    py::repr(a).cast<std::string>() + " and " + py::repr(b).cast<std::string>());
}

py::object compare(Method m, py::handle a, py::handle b) {
    const Value va = read(a), vb = read(b);
    if (va.kind == Kind::missing || vb.kind == Kind::missing) return py::bool_(m == Method::ne);
    const bool numbers = numeric(va) && numeric(vb);
    PyObject* r = PyObject_RichCompare(numbers ? va.number.ptr() : a.ptr(), numbers ? vb.number.ptr() : b.ptr(), rich_op(m));
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        unordered(m, a, b);
    }
    const int truth = PyObject_IsTrue(own(r).ptr());
    if (truth < 0) throw py::error_already_set();
    return py::bool_(truth != 0);
}

// `&`, `|`, `^` and `~`: truth values stay truth values, integers (a truth
// value beside one counts 1 or 0) are bits, a missing operand gives None.
py::object bits(Method m, py::handle a, py::handle b) {
    const Value va = read(a), vb = unary(m) ? va : read(b);
    if (va.kind == Kind::missing || vb.kind == Kind::missing) return py::none();
    if (va.kind == Kind::truth && vb.kind == Kind::truth) {
        const bool x = PyObject_IsTrue(va.number.ptr()), y = PyObject_IsTrue(vb.number.ptr());
        switch (m) {
        case Method::invert: return py::bool_(!x);
        case Method::bitand_: return py::bool_(x && y);
        case Method::bitor_: return py::bool_(x || y);
        default: return py::bool_(x != y);
        }
    }
    const bool integral = va.kind != Kind::real && vb.kind != Kind::real && numeric(va) && numeric(vb);
    return integral ? python_op(m, va.number, vb.number) : python_op(m, a, b);
}

py::object scalar_op(Method m, py::handle a, py::handle b) {
    if (comparison(m)) return compare(m, a, b);
    if (bitwise(m)) return bits(m, a, b);
    return arithmetic(m, a, b);
}

// ---- columns ---------------------------------------------------------------

bool is_series(py::handle x) { return py::isinstance(x, loaded("pandas", "Series")); }

// A column operand: a pandas Series or a NumPy array of one dimension.
struct Column {
    py::object obj;
    bool series = false;
    py::object values;  // the NumPy values, or None (an extension array)
    char kind = 'O';    // NumPy's dtype kind
    std::size_t itemsize = 0;
};

std::optional<Column> column_of(py::handle x) {
    if (is_series(x)) {
        Column c{py::reinterpret_borrow<py::object>(x), true, py::none()};
        py::object values = x.attr("_values");
        c.kind = py::str(x.attr("dtype").attr("kind")).cast<std::string>()[0];
        if (py::isinstance<py::array>(values)) {
            c.values = values;
            c.itemsize = py::array(values).itemsize();
        }
        return c;
    }
    if (py::isinstance<py::array>(x) && py::array(py::reinterpret_borrow<py::object>(x)).ndim() == 1) {
        py::array a = py::reinterpret_borrow<py::array>(x);
        return Column{py::reinterpret_borrow<py::object>(x), false, a, a.dtype().kind(), static_cast<std::size_t>(a.itemsize())};
    }
    return std::nullopt;
}

// One operand of the number kernels: int64 ('i'), float64 ('f') or bool ('b').
struct Numbers {
    char kind;
    py::array array;  // of the kind; one element for a single value
    bool single;
};

py::array as_numpy(py::handle values, const char* dtype) {
    return loaded("numpy", "asarray")(values, py::arg("dtype") = dtype);
}

std::optional<Numbers> numbers_of(py::handle x, const std::optional<Column>& c) {
    if (c) {
        if (c->values.is_none()) return std::nullopt;
        if (c->kind == 'b') return Numbers{'b', as_numpy(c->values, "bool"), false};
        if (c->kind == 'f' && c->itemsize <= 8) return Numbers{'f', as_numpy(c->values, "float64"), false};
        if (c->kind == 'i' || (c->kind == 'u' && c->itemsize < 8)) return Numbers{'i', as_numpy(c->values, "int64"), false};
        return std::nullopt;
    }
    const Value v = read(x);
    if (v.kind == Kind::real) return Numbers{'f', as_numpy(py::make_tuple(v.number), "float64"), true};
    if (v.kind != Kind::truth && v.kind != Kind::integer) return std::nullopt;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(v.number.ptr(), &overflow);
    if (overflow) return std::nullopt;
    return Numbers{v.kind == Kind::truth ? 'b' : 'i', as_numpy(py::make_tuple(v.number), v.kind == Kind::truth ? "bool" : "int64"), true};
}

Numbers retyped(const Numbers& n, char kind) {
    if (n.kind == kind) return n;
    return {kind, as_numpy(n.array, kind == 'f' ? "float64" : "int64"), n.single};
}

bool any_zero(const Numbers& n) {
    return any_element<std::int64_t>(n.array, [](std::int64_t v) { return v == 0; });
}

// An integer a float64 cannot hold exactly.
bool any_past_float(const Numbers& n) {
    constexpr std::int64_t exact = std::int64_t{1} << 53;
    return any_element<std::int64_t>(n.array, [](std::int64_t v) { return v > exact || v < -exact; });
}

// The rows of a result: the first Series' index, or positions.
struct Rows {
    std::intptr_t length;
    py::object index, name;
};

py::object as_column(py::object values, const Rows& rows) {
    if (rows.index.is_none()) return values;
    return loaded("pandas", "Series")(values, py::arg("index") = rows.index, py::arg("name") = rows.name,
                                      py::arg("copy") = false);
}

// The kernel over NumPy values; None where the kernel needs the exact path.
py::object run_kernel(arith::Kernel kernel, const std::vector<Numbers>& ins, const char* out_dtype, const Rows& rows) {
    py::array out = loaded("numpy", "empty")(rows.length, out_dtype);
    char* data[3];
    std::intptr_t strides[3];
    std::size_t k = 0;
    for (const Numbers& n : ins) {
        data[k] = static_cast<char*>(const_cast<void*>(n.array.data()));
        strides[k++] = n.single ? 0 : n.array.strides(0);
    }
    data[k] = static_cast<char*>(out.mutable_data());
    strides[k] = out.itemsize();
    bool done;
    {
        std::optional<py::gil_scoped_release> released;
        if (rows.length > 4096) released.emplace();
        done = kernel(data, strides, rows.length);
    }
    return done ? as_column(out, rows) : py::object(py::none());
}

py::object numpy_call(const char* ufunc, const std::vector<Numbers>& ins, const Rows& rows) {
    py::object f = loaded("numpy", ufunc);
    py::object result = ins.size() == 1 ? f(ins[0].array) : f(ins[0].array, ins[1].array);
    if (ins[0].single && (ins.size() == 1 || ins[1].single)) return result;
    return as_column(result, rows);
}

// The number kernels' answer, or None where the exact path must answer.
py::object numbers_op(Method m, Numbers a, Numbers b, const Rows& rows) {
    const bool one = unary(m);
    if (bitwise(m)) {
        if (a.kind == 'f' || (!one && b.kind == 'f')) return py::none();
        if (m == Method::invert) return numpy_call(a.kind == 'b' ? "logical_not" : "invert", {a}, rows);
        if (a.kind != b.kind) a = retyped(a, 'i'), b = retyped(b, 'i');
        const char* name = m == Method::bitand_ ? "bitwise_and" : m == Method::bitor_ ? "bitwise_or" : "bitwise_xor";
        return numpy_call(name, {a, b}, rows);
    }
    // Truth values count 1 and 0.
    a = retyped(a, a.kind == 'b' ? 'i' : a.kind);
    if (!one) b = retyped(b, b.kind == 'b' ? 'i' : b.kind);
    const Op op = arith_op(m);
    if (comparison(m)) return run_kernel(arith::kernel_of(op, a.kind, b.kind), {a, b}, "bool", rows);
    if (one) return run_kernel(arith::kernel_of(op, a.kind, a.kind), {a}, a.kind == 'f' ? "float64" : "int64", rows);
    const char kind = a.kind == 'f' || b.kind == 'f' ? 'f' : 'i';
    a = retyped(a, kind), b = retyped(b, kind);
    const bool by_zero = kind == 'i' && (m == Method::floordiv || m == Method::mod) && any_zero(b);
    // A gap beside whole numbers past a float's reach: the exact path keeps them.
    if (by_zero && (any_past_float(a) || any_past_float(b))) return py::none();
    const bool floats = kind == 'f' || m == Method::truediv || by_zero;
    py::object out = run_kernel(arith::kernel_of(op, kind, kind, by_zero), {a, b}, floats ? "float64" : "int64", rows);
    // A zero divisor's row is a gap beside whole numbers, which stay whole.
    return by_zero && !out.is_none() ? whole_numbers(out) : out;
}

bool date_kind(const std::optional<Column>& c) { return c && (c->kind == 'M' || c->kind == 'm'); }

// A date or duration, or a number (a duration scales by one), that pandas'
// date-time operators take as the row form's values take it.
bool date_operand(const std::optional<Column>& c, py::handle x) {
    if (c) return date_kind(c) || c->kind == 'i' || c->kind == 'u' || c->kind == 'f';
    const Kind kind = read(x).kind;
    return kind == Kind::integer || kind == Kind::real || (kind == Kind::other && date_like(x));
}

// A date-time column meets another date-time column, a date, a duration or
// numbers: pandas' own operators, which date-time values follow row by row too.
bool pandas_dates(py::handle a, const std::optional<Column>& ca, py::handle b, const std::optional<Column>& cb, bool one) {
    if (!date_kind(ca) && !date_kind(cb)) return false;
    return one || (date_operand(ca, a) && date_operand(cb, b));
}

// Each row's values, as the row form reads them (a Series' `tolist`); an
// object column's values are those objects already, read in place.
struct RowValues {
    py::object holder;
    PyObject** items = nullptr;
};

RowValues row_values(const Column& c) {
    if (c.kind == 'O' && !c.values.is_none()) {
        py::array values = c.values;
        if (values.strides(0) == static_cast<py::ssize_t>(sizeof(PyObject*)))
            return {values, static_cast<PyObject**>(values.mutable_data())};
    }
    py::list list = c.series ? c.obj.attr("tolist")() : loaded("pandas", "Series")(c.obj).attr("tolist")();
    return {list, PySequence_Fast_ITEMS(list.ptr())};
}

// The kind pandas infers for values all of one kind: a text, a truth value,
// a float or an int64 throughout; 0 for anything else.
char kind_of_value(PyObject* r) {
    if (PyUnicode_CheckExact(r)) return 'O';
    if (PyBool_Check(r)) return 'b';
    if (PyFloat_CheckExact(r)) return 'f';
    if (!PyLong_CheckExact(r)) return 0;
    int overflow = 0;
    PyLong_AsLongLongAndOverflow(r, &overflow);
    return overflow ? 0 : 'i';
}

// The values of one kind as NumPy holds them, without pandas' inference,
// which costs more than the operators for a column of texts.
py::array array_of(PyObject* const* values, Py_ssize_t n, char kind) {
    const char* dtype = kind == 'b' ? "bool" : kind == 'f' ? "float64" : "int64";
    py::array out = loaded("numpy", "empty")(n, dtype);
    char* data = static_cast<char*>(out.mutable_data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = values[i];
        if (kind == 'b') data[i] = v == Py_True;
        else if (kind == 'f') store(data + i * sizeof(double), PyFloat_AS_DOUBLE(v));
        else store(data + i * sizeof(std::int64_t), static_cast<std::int64_t>(PyLong_AsLongLong(v)));
    }
    return out;
}

py::object value_by_value(Method m, py::handle a, const std::optional<Column>& ca, py::handle b,
                          const std::optional<Column>& cb, const Rows& rows) {
    const RowValues left = ca ? row_values(*ca) : RowValues{}, right = cb ? row_values(*cb) : RowValues{};
    py::array out = loaded("numpy", "empty")(rows.length, "object");
    PyObject** items = static_cast<PyObject**>(out.mutable_data());
    char kind = 0;
    for (std::intptr_t i = 0; i < rows.length; ++i) {
        py::handle x = ca ? py::handle(left.items[i]) : a;
        py::handle y = cb ? py::handle(right.items[i]) : b;
        PyObject* r = scalar_op(m, x, y).release().ptr();
        const char k = kind_of_value(r);
        kind = i == 0 ? k : kind == k ? kind : 0;
        Py_XSETREF(items[i], r);
    }
    // Values of mixed kinds take the dtype pandas infers for them, as the row form's do.
    if (!kind || !rows.length) {
        // Whole numbers past a float's reach stay exact beside a gap.
        py::object column = column_of_values(out.attr("tolist")(), rows.index);
        column.attr("name") = rows.name;
        return column;
    }
    py::object values = out;
    if (kind != 'O') values = array_of(items, rows.length, kind);
    return loaded("pandas", "Series")(values, py::arg("index") = rows.index, py::arg("name") = rows.name,
                                      py::arg("copy") = false);
}

py::object python_operator(Method m, py::handle a, py::handle b) {
    if (!comparison(m)) return python_op(m, a, b);
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), rich_op(m));
    if (!r) rethrow_with_note(m, a, b);
    return py::reinterpret_steal<py::object>(r);
}

Rows rows_of(Method m, const std::optional<Column>& ca, const std::optional<Column>& cb) {
    Rows rows{0, py::none(), py::none()};
    const Column* first = ca && ca->series ? &*ca : cb && cb->series ? &*cb : nullptr;
    if (first) {
        rows.index = first->obj.attr("index");
        rows.name = first->obj.attr("name");
        if (ca && cb && ca->series && cb->series && !ca->obj.attr("name").equal(cb->obj.attr("name"))) rows.name = py::none();
    }
    rows.length = static_cast<std::intptr_t>(py::len(ca ? ca->obj : cb->obj));
    if (ca && cb && py::len(ca->obj) != py::len(cb->obj))
        hlv::raise(PyExc_ValueError, "Operands of '" + std::string(info(m).symbol) + "' differ in length: " +
                                         std::to_string(py::len(ca->obj)) + " and " + std::to_string(py::len(cb->obj)));
    return rows;
}

bool foreign_column(py::handle x) {
    return !py::isinstance<py::array>(x) && py::hasattr(x, "dtype") && py::hasattr(x, "__len__");
}

py::object operate(Method m, py::handle a_in, py::handle b_in) {
    py::object a = py::reinterpret_borrow<py::object>(a_in), b = py::reinterpret_borrow<py::object>(b_in);
    const bool one = unary(m);
    if (!one && is_series(a) && is_series(b) && !a.attr("index").attr("equals")(b.attr("index")).cast<bool>()) {
        py::tuple aligned = a.attr("align")(b);
        a = aligned[0], b = aligned[1];
    }
    std::optional<Column> ca = column_of(a), cb = one ? std::nullopt : column_of(b);
    // Other libraries' columns (a GPU frame's) keep their own operators.
    if ((!ca && foreign_column(a)) || (!cb && !one && foreign_column(b))) return python_operator(m, a, b);
    if (!ca && !cb) {
        // A value with a dtype but no rows (a 0-d array) is read as its one value.
        const auto single = [](py::object x) {
            return py::isinstance<py::array>(x) ? py::object(x.attr("item")()) : x;
        };
        return scalar_op(m, single(a), one ? a : single(b));
    }
    const Rows rows = rows_of(m, ca, cb);
    if (const auto na = numbers_of(a, ca)) {
        const auto nb = one ? na : numbers_of(b, cb);
        if (nb) {
            py::object done = numbers_op(m, *na, *nb, rows);
            if (!done.is_none()) return done;
        }
    }
    if (pandas_dates(a, ca, b, cb, one)) return python_operator(m, a, b);
    return value_by_value(m, a, ca, b, cb, rows);
}

struct Operators {};

}  // namespace

const char* operator_method(const std::string& kind) {
    for (const MethodInfo& mi : methods)
        if (kind == mi.kind) return mi.name;
    return nullptr;
}

py::object apply_operator(const std::string& method, py::handle a, py::handle b) {
    for (const MethodInfo& mi : methods)
        if (method == mi.name) return operate(mi.method, a, b);
    hlv::raise(PyExc_ValueError, "Unknown formula operator " + method);
}

void add_operators(py::module_& m) {
    // pybind11 binds NumPy's C API on first use through `__import__`, which
    // formula code, running without builtins, does not have: bind it now.
    py::detail::npy_api::get();
    py::class_<Operators> cls(m, "_FormulaOperators");
    for (const MethodInfo& mi : methods) {
        const Method method = mi.method;
        if (unary(method))
            cls.def(mi.name, [method](const Operators&, py::handle a) { return operate(method, a, a); }, py::arg("a"),
                    py::pos_only());
        else
            cls.def(mi.name, [method](const Operators&, py::handle a, py::handle b) { return operate(method, a, b); },
                    py::arg("a"), py::arg("b"), py::pos_only());
    }
    cls.def("__reduce__", [](const Operators&) { return py::str(operators_name); });
    m.attr(operators_name) = py::cast(Operators());
}

py::object operators_object() { return module_namespace()[operators_name]; }

}  // namespace hlv::tableops
