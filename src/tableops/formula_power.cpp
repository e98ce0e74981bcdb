#include "tableops/formula_power.hpp"

#include "tableops/formula_operator.hpp"
#include "tableops/runner.hpp"

#include <pybind11/numpy.h>

namespace hlv::tableops {

namespace {

py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

py::object python_power(py::handle a, py::handle b) { return own(PyNumber_Power(a.ptr(), b.ptr(), Py_None)); }

// Whether base ** exponent is a 64-bit integer, for |base| >= 2: at most 63
// multiplications tell.
bool fits_64_bits(long long base, long long exponent) {
    const unsigned long long magnitude = base < 0 ? 0ULL - static_cast<unsigned long long>(base) : base;
    const unsigned long long limit = (1ULL << 63) - (base < 0 && exponent % 2 ? 0 : 1);
    unsigned long long result = 1;
    for (long long i = 0; i < exponent; ++i)
        if (__builtin_mul_overflow(result, magnitude, &result) || result > limit) return false;
    return true;
}

py::object int_power(py::handle a, py::handle b) {
    int exponent_overflow = 0;
    const long long exponent = PyLong_AsLongLongAndOverflow(b.ptr(), &exponent_overflow);
    if (exponent == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Negative exponents give floats already; 0 and 1 cost nothing.
    if (exponent_overflow < 0 || (!exponent_overflow && exponent < 2)) return python_power(a, b);
    int base_overflow = 0;
    const long long base = PyLong_AsLongLongAndOverflow(a.ptr(), &base_overflow);
    if (base == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!base_overflow && base >= -1 && base <= 1) return python_power(a, b);
    if (!base_overflow && !exponent_overflow && fits_64_bits(base, exponent)) return python_power(a, b);
    return python_power(own(PyNumber_Float(a.ptr())), own(PyNumber_Float(b.ptr())));
}

// A module the caller has loaded.  Formula code runs without builtins, so
// an import through `__import__` would fail there; this one does not.
py::object loaded(const char* module, const char* name) {
    const py::tuple from = py::make_tuple(name);
    return own(PyImport_ImportModuleLevel(module, nullptr, nullptr, from.ptr(), 0)).attr(name);
}

bool has_object_dtype(py::handle x) {
    if (!py::hasattr(x, "dtype")) return false;
    py::object dtype = x.attr("dtype");
    return py::isinstance<py::dtype>(dtype) && dtype.attr("kind").cast<std::string>() == "O";
}

bool is_series(py::handle x) { return py::isinstance(x, loaded("pandas", "Series")); }

py::object elementwise(py::handle a, py::handle b) {
    return loaded("numpy", "frompyfunc")(power_function(), 2, 1)(a, b);
}

// An object-dtype Series: aligned and named as pandas does for `**`, each
// element pair then powered by the bounded rule.
py::object series_power(py::handle a, py::handle b) {
    const bool reflected = !is_series(a);
    py::object left = py::reinterpret_borrow<py::object>(reflected ? b : a);
    py::object right = py::reinterpret_borrow<py::object>(reflected ? a : b);
    if (is_series(right) && !left.attr("index").attr("equals")(right.attr("index")).cast<bool>()) {
        py::tuple aligned = left.attr("align")(right);
        left = aligned[0];
        right = aligned[1];
    }
    py::object name = loaded("pandas.core.ops", "get_op_result_name")(left, right);
    py::object lv = left.attr("_values");
    py::object rv = is_series(right) ? right.attr("_values") : right;
    py::object values = reflected ? elementwise(rv, lv) : elementwise(lv, rv);
    return loaded("pandas", "Series")(values, py::arg("index") = left.attr("index"), py::arg("name") = name);
}

}  // namespace

py::object bounded_power(py::handle a, py::handle b) {
    if (PyLong_Check(a.ptr()) && PyLong_Check(b.ptr())) return int_power(a, b);
    if (!has_object_dtype(a) && !has_object_dtype(b)) return python_power(a, b);
    if (is_series(a) || is_series(b)) return series_power(a, b);
    if (py::isinstance<py::array>(a) || py::isinstance<py::array>(b)) return elementwise(a, b);
    return python_power(a, b);
}

void add_power_function(py::module_& m) { add_formula_operator<bounded_power>(m, "_BoundedPower", power_name); }

py::object power_function() { return module_namespace()[power_name]; }

}  // namespace hlv::tableops
