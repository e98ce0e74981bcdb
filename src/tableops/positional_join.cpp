#include "tableops/positional_join.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object left_join(py::handle frame, py::handle other) { return frame.attr("join")(other, "how"_a = "left"); }

// Both pandas frames on the positions 0 .. n-1 (sharing their arrays), joined, and the labels put back.
py::object pandas_beside(py::handle frame, py::handle other) {
    const std::size_t rows = py::len(frame);
    if (py::len(other) != rows)
        raise(PyExc_ValueError, "Cannot put " + std::to_string(py::len(other)) + " rows beside " +
                                    std::to_string(rows) + " rows");
    const py::object positions = import_attr("pandas", "RangeIndex")(rows);
    auto by_position = [&](py::handle x) { return x.attr("set_axis")(positions, "axis"_a = 0, "copy"_a = false); };
    const py::object joined = left_join(by_position(frame), by_position(other));
    return joined.attr("set_axis")(frame.attr("index"), "axis"_a = 0, "copy"_a = false);
}

// pandas-on-Spark: columns computed from the frame's own rows (its anchor,
// as pandas-on-Spark tells) are assigned to a copy of it, row for row under
// its own labels and order, without a join.  Another frame's rows have no
// positions to pair by short of numbering both.
py::object spark_beside(py::handle frame, py::handle other) {
    if (!import_attr("pyspark.pandas.utils", "same_anchor")(frame, other).cast<bool>())
        raise(PyExc_ValueError, "Cannot put the columns of another pandas-on-Spark frame beside a frame by position");
    refuse_overlap(frame, other);
    py::object out = frame.attr("copy")();
    for (py::handle label : other.attr("columns")) out[label] = other[label];
    return out;
}

// One Dask partition and its new columns, beside each other.
class Beside {
public:
    py::object operator()(py::handle part, py::handle other) const { return pandas_beside(part, other); }
};

}  // namespace

void refuse_overlap(py::handle frame, py::handle other) {
    const py::object empty = import_attr("pandas", "DataFrame");
    left_join(empty("columns"_a = frame.attr("columns")), empty("columns"_a = other.attr("columns")));
}

py::object beside(py::handle frame, py::handle other) {
    if (instance_of(frame, "pandas", "DataFrame")) return pandas_beside(frame, other);
    if (instance_of(frame, "dask.dataframe", "DataFrame") &&
        instance_of(frame.attr("_meta"), "pandas", "DataFrame")) {
        const py::object meta = pandas_beside(frame.attr("_meta"), other.attr("_meta"));
        return frame.attr("map_partitions")(Beside(), other, "meta"_a = meta);
    }
    if (instance_of(frame, "pyspark.pandas", "DataFrame")) return spark_beside(frame, other);
    return left_join(frame, other);
}

void add_positional_join(py::module_& m) {
    py::class_<Beside>(m, "_Beside")
        .def(py::init<>())
        .def("__call__", &Beside::operator())
        .def(py::pickle([](const Beside&) { return py::make_tuple(); }, [](const py::tuple&) { return Beside(); }));
}

}  // namespace hlv::tableops
