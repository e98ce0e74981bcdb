// Splitting the text of one column into numbered piece columns.
#include "tableops/positional_join.hpp"
#include "tableops/runner.hpp"
#include "tableops/step_reading.hpp"

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object split(py::handle column, py::handle separator, py::handle count) {
    return column.attr("str").attr("split")("pat"_a = separator, "n"_a = count, "expand"_a = true);
}

// pandas-on-Spark splits into a known number of columns only: the largest
// number of pieces of any row, which the step needs to know.
py::object spark_split_all(py::handle column, py::handle separator) {
    py::object most = column.attr("str").attr("split")("pat"_a = separator).attr("str").attr("len")().attr("max")();
    const long long pieces = most.is_none() || most.not_equal(most) ? 1 : py::int_(most).cast<long long>();
    py::object result = split(column, separator, py::int_(std::max(pieces - 1, 1LL)));
    if (pieces > 1) return result;
    py::list first;
    first.append(py::int_(0));
    return result[first];
}

// A partition's split holds only the pieces its own rows have (none for an
// empty partition), so every partition gets the piece columns of the meta.
py::object with_meta_columns(py::handle pieces) {
    py::object meta = pieces.attr("_meta");
    py::object reindex = py::module_::import("pandas").attr("DataFrame").attr("reindex");
    py::object full = pieces.attr("map_partitions")(reindex, "columns"_a = meta.attr("columns"), "meta"_a = meta);
    return full.attr("astype")(meta.attr("dtypes"));
}

py::object split_column(Args& a) {
    py::object& df = a[0];
    py::object engine = engine_of(df);
    py::object column = param(a[1], "COLUMN_NAME");
    py::object separator = param(a[1], "SPLIT_USING");
    py::object count = has_param(a[1], "NUMBER_OF_SPLITS") ? param(a[1], "NUMBER_OF_SPLITS") : py::int_(-1);
    const bool unbounded = count.equal(py::int_(-1));
    // The distributed engines need a bounded number of piece columns.
    if (unbounded && (is_eng(engine, "DASK") || is_eng(engine, "RAPIDS_DASK"))) count = py::int_(10);
    py::object read = step_column(df, column);
    py::object pieces = unbounded && is_eng(engine, "SPARK") ? spark_split_all(read, separator)
                                                            : split(read, separator, count);
    if (is_eng(engine, "DASK")) pieces = with_meta_columns(pieces);
    py::dict names;
    py::object stem = py::str(column) + py::str("_");
    for (py::handle label : pieces.attr("columns"))
        names[label] = stem + py::str(py::reinterpret_borrow<py::object>(label) + py::int_(1));
    return beside(df, pieces.attr("rename")("columns"_a = names));
}

}  // namespace

void add_split_step(ClassBuilder& cls) { cls.static_method(runner_fn("_step_split_column"), split_column); }

}  // namespace hlv::tableops
