// Splitting the text of one column into numbered piece columns.
#include "tableops/runner.hpp"

namespace hlv::tableops {

namespace {

py::object split_column(Args& a) {
    py::object& df = a[0];
    py::object engine = engine_of(df);
    py::object column = param(a[1], "COLUMN_NAME");
    py::object separator = param(a[1], "SPLIT_USING");
    py::object count = has_param(a[1], "NUMBER_OF_SPLITS") ? param(a[1], "NUMBER_OF_SPLITS") : py::int_(-1);
    // The distributed engines need a bounded number of piece columns.
    if (count.equal(py::int_(-1)) && (is_eng(engine, "DASK") || is_eng(engine, "RAPIDS_DASK"))) count = py::int_(10);
    py::object pieces = df[column].attr("str").attr("split")(py::arg("pat") = separator, py::arg("n") = count,
                                                            py::arg("expand") = true);
    py::dict names;
    py::object stem = py::str(column) + py::str("_");
    for (py::handle label : pieces.attr("columns"))
        names[label] = stem + py::str(py::reinterpret_borrow<py::object>(label) + py::int_(1));
    return df.attr("join")(pieces.attr("rename")(py::arg("columns") = names), py::arg("how") = "left");
}

}  // namespace

void add_split_step(ClassBuilder& cls) { cls.static_method(runner_fn("_step_split_column"), split_column); }

}  // namespace hlv::tableops
