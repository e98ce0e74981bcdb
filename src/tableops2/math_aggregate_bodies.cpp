// Bodies of the aggregates over argument lists: SUM, NANSUM, PRODUCT,
// NANPROD, SUMSQ, MEDIAN and MULTINOMIAL.
#include "tableops2/math_exact.hpp"
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

constexpr char product_formula[] = "PRODUCT";
constexpr char nanprod_formula[] = "NANPROD";

// Folds the values with `op`, starting from `start`; with `nan_unit` set, a
// missing value of any kind, or one for which math.isnan holds, counts as that unit.
py::object fold(const py::tuple& values, long start, PyObject* (*op)(PyObject*, PyObject*),
                std::optional<long> nan_unit) {
    py::object acc = num(start);
    for (py::handle v : values) {
        py::object term = py::reinterpret_borrow<py::object>(v);
        if (nan_unit) {
            const bool is_nan = is_missing(v.ptr()) || (!PyFloat_CheckExact(v.ptr()) && math_attr("isnan")(v).cast<bool>());
            if (is_nan) term = num(*nan_unit);
        }
        acc = own(op(acc.ptr(), term.ptr()));
    }
    return acc;
}

py::object sumsq(const py::tuple& values) {
    py::object acc = num(0);
    for (py::handle v : values) {
        const py::object square = square_of(v);
        acc = own(PyNumber_InPlaceAdd(acc.ptr(), square.ptr()));
    }
    return acc;
}

// (n1 + ... + nk)! / (n1! ... nk!) as the product of the binomials
// C(n1 + ... + ni, ni), in floating point.  C(N, m) >= 2 ** m for the
// smaller part m, so a binomial past the float range is known before it is
// computed, and the factorials of huge counts are never built.
py::object multinomial(const VarArgs& values) {
    const py::object comb = math_attr("comb");
    py::object total = num(0), product = num(1);
    values.each(0, values.size(), [&](py::handle value) {
        const py::object v = own(PyNumber_Index(whole(value, "MULTINOMIAL").ptr()));
        if (negative(v)) negative_factorial();
        total = own(PyNumber_Add(total.ptr(), v.ptr()));
        const py::object rest = own(PyNumber_Subtract(total.ptr(), v.ptr()));
        const py::object smaller = compare(v, rest, Py_LT) ? v : rest;
        if (compare(smaller, py::int_(float_range_bits), Py_GT)) too_large("MULTINOMIAL");
        product = own(PyNumber_Multiply(product.ptr(), comb(total, smaller).ptr()));
        if (bit_length(product) > float_range_bits) too_large("MULTINOMIAL");
    });
    return as_float(product, "MULTINOMIAL");
}

// The column form of a list aggregate: every argument made a float column of
// the frame's length, then one NumPy reduction across them, row by row.
// Integers are summed (multiplied) exactly, as the row form does.
py::object reduce_columns(Args& a, const char* reduction, bool product) {
    if (PyLong_Check(a[1].ptr()))
        if (auto exact = exact_fold(product, a[2], py::int_(a[1]).cast<Py_ssize_t>())) return *exact;
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    const py::object get_column = t2.attr("get_column");
    py::list columns;
    for (py::handle v : py::reinterpret_borrow<py::tuple>(a[2])) columns.append(get_column(pdx, a[1], "float", v));
    return module("numpy").attr(reduction)(columns, "axis"_a = 0, "dtype"_a = "float");
}

}  // namespace

void add_aggregate_bodies(Bodies& b) {
    b["hlv_sum"] = [](Args& a) { return fold(a[0], 0, PyNumber_InPlaceAdd, std::nullopt); };
    b["hlv_nansum"] = [](Args& a) { return fold(a[0], 0, PyNumber_InPlaceAdd, 0); };
    b["hlv_product"] = [](Args& a) { return fold(a[0], 1, bounded_multiply<product_formula>, std::nullopt); };
    b["hlv_nanprod"] = [](Args& a) { return fold(a[0], 1, bounded_multiply<nanprod_formula>, 1); };
    b["hlv_sum_fast"] = [](Args& a) { return reduce_columns(a, "sum", false); };
    b["hlv_nansum_fast"] = [](Args& a) { return reduce_columns(a, "nansum", false); };
    b["hlv_product_fast"] = [](Args& a) { return reduce_columns(a, "prod", true); };
    b["hlv_nanprod_fast"] = [](Args& a) { return reduce_columns(a, "nanprod", true); };
    b["hlv_sumsq"] = [](Args& a) { return sumsq(a[0]); };
    b["hlv_median"] = [](Args& a) { return module("statistics").attr("median")(py::list(a[0])); };
    b["hlv_multinomial"] = [](Args& a) { return multinomial(VarArgs(a[0])); };
}

}  // namespace hlv::tableops2
