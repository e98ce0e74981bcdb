/*
 * Fills gaps and replaces values in pandas data, with a path of its own for object columns and
 * pandas' fillna or replace for the rest. Object columns are changed through a boolean mask, then
 * narrowed to a tighter dtype unless that would turn whole numbers into floats. Frames are handled
 * column by column when at least one column holds objects.
 */
#include "common/object_fills.hpp"

#include "common/pyutil.hpp"
#include "common/whole_numbers.hpp"

#include <pybind11/numpy.h>

namespace hlv {

namespace {

using namespace pybind11::literals;

// An extension dtype is not a NumPy dtype, so it answers false and its column is left to pandas.
bool objects(const py::object& column) {
    const py::object dtype = column.attr("dtype");
    return py::isinstance<py::dtype>(dtype) && py::reinterpret_borrow<py::dtype>(dtype).kind() == 'O';
}

// Needs an object column: the buffer is read as PyObject pointers, which `values` keeps alive
// during the loop. Stepping by the stride also covers a column that is a view into a wider block.
bool holds_whole(const py::object& column) {
    const py::array values = column.attr("to_numpy")();
    const auto* at = static_cast<const char*>(values.data());
    for (py::ssize_t i = 0; i < values.size(); ++i, at += values.strides(0))
        if (whole_number(*reinterpret_cast<PyObject* const*>(at))) return true;
    return false;
}

bool single_value(const py::object& v) { return import_attr("pandas.api.types", "is_scalar")(v).cast<bool>(); }

py::object column_filled(const py::object& column, const py::object& fill) {
    if (!objects(column)) return column.attr("fillna")("value"_a = fill);
    // `where` keeps the values that are present and puts the fill in the gaps.
    return objects_narrowed(column.attr("where")(column.attr("notna")(), fill));
}

bool pandas_frame(const py::object& x) { return instance_of(x, "pandas", "DataFrame"); }

bool pandas_column(const py::object& x) { return instance_of(x, "pandas", "Series"); }

}  // namespace

py::object objects_narrowed(const py::object& column) {
    if (!objects(column)) return column;
    py::object narrowed = column.attr("infer_objects")();
    const char kind = py::str(narrowed.attr("dtype").attr("kind")).cast<std::string>()[0];
    // Objects [1, 2.5] would narrow to float64 and turn 1 into 1.0, so they stay objects; [1.5,
    // 2.5] does become float64.
    return (kind == 'f' || kind == 'c') && holds_whole(column) ? column : narrowed;
}

py::object gaps_filled(const py::object& values, const py::object& fill) {
    // A null fill is pandas' to refuse.
    if (fill.is_none() || !single_value(fill) || !(pandas_frame(values) || pandas_column(values)))
        return values.attr("fillna")("value"_a = fill);
    if (pandas_column(values)) return column_filled(values, fill);
    const py::list dtypes = values.attr("dtypes").attr("tolist")();
    bool any_objects = false;
    for (py::handle dtype : dtypes) any_objects = any_objects || py::str(dtype).equal(py::str("object"));
    // Without object columns there is nothing to narrow, so pandas fills the frame in one call.
    if (!any_objects) return values.attr("fillna")("value"_a = fill);
    // Column by column, put back by position: labels may repeat.
    py::object out = values.attr("copy")("deep"_a = false);
    const py::object iloc = values.attr("iloc");
    const py::slice all{py::none(), py::none(), py::none()};
    for (std::size_t at = 0; at < dtypes.size(); ++at) {
        const py::object filled = column_filled(iloc[py::make_tuple(all, at)], fill);
        // The shallow copy shares its data with the caller's frame; inplace=False swaps in the new
        // array instead of writing into the shared one.
        out.attr("_iset_item_mgr")(at, filled.attr("_values"), "inplace"_a = false);
    }
    return out;
}

py::object values_replaced(const py::object& values, const py::object& old_value, const py::object& new_value,
                           bool narrow) {
    // A missing old value equals nothing, itself included, so the comparison below would not find
    // it; pandas' replace takes that case, as well as lists and other non-scalars.
    if (!pandas_column(values) || !objects(values) || !single_value(old_value) || !single_value(new_value) ||
        import_attr("pandas", "isna")(old_value).cast<bool>())
        return values.attr("replace")(old_value, new_value);
    // The rows pandas' replace takes: those equal to the old value, gaps aside.
    const py::object matches = values.attr("eq")(old_value);
    // Without a match the column is copied as it is, not narrowed even when `narrow` is set.
    if (!matches.attr("any")().cast<bool>()) return values.attr("copy")();
    const py::object replaced = values.attr("mask")(matches, new_value);
    // With `narrow`, replacing "x" by 1 in the objects ["x", 2] gives an int64 column.
    return narrow ? objects_narrowed(replaced) : replaced;
}

}  // namespace hlv
