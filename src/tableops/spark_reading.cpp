/*
 * Turns category columns of a pandas-on-Spark frame into plain values, or drops the rows where one
 * has a gap. Both functions choose their columns through the same helper, which skips names the
 * frame lacks, and both work from the integer codes, where a negative code marks a gap.
 */
#include "tableops/spark_reading.hpp"

#include "common/pyutil.hpp"

namespace hlv::tableops {

namespace {

// The category columns of `df` among `columns` (every column where it is None).
py::list category_columns(py::handle df, py::handle columns) {
    py::object present = df.attr("columns");
    py::object names = columns.is_none() ? present : py::reinterpret_borrow<py::object>(columns);
    py::list out;
    for (py::handle name : names)
        if (present.contains(name) && instance_of(df[name].attr("dtype"), "pandas", "CategoricalDtype"))
            out.append(name);
    return out;
}

}  // namespace

py::object spark_without_category_gaps(py::handle df, py::handle columns) {
    py::object kept;
    for (py::handle name : category_columns(df, columns)) {
        py::object present = df[name].attr("cat").attr("codes").attr("__ge__")(0);
        // The tests are joined with "and", so a gap in one of the columns is enough to drop the
        // row.
        kept = kept ? kept.attr("__and__")(present) : present;
    }
    // With no category column among the names, kept stays a null handle and the caller gets df
    // itself, not a copy.
    return kept ? df[kept] : py::reinterpret_borrow<py::object>(df);
}

py::object spark_read(py::handle df, py::handle columns) {
    py::object out = py::reinterpret_borrow<py::object>(df);
    for (py::handle name : category_columns(df, columns)) {
        py::object dtype = df[name].attr("dtype");
        // The copy is made once, at the first category column, so the assignments below leave the
        // caller's frame alone.
        if (out.is(df)) out = out.attr("copy")();
        // The category at each code, by a Spark column of the categories; a
        // code of -1 takes none.
        py::module_ functions = py::module_::import("pyspark.sql.functions");
        py::list literals;
        for (py::handle category : dtype.attr("categories").attr("tolist")()) literals.append(functions.attr("lit")(category));
        py::object categories = functions.attr("array")(*literals);
        py::object values = py::cpp_function([functions, categories](py::object codes) {
            // With no otherwise branch, a failed condition yields null: for categories a and b,
            // the codes 1, -1, 0 become b, null, a.
            return functions.attr("when")(codes.attr("__ge__")(0), categories.attr("getItem")(codes));
        });
        out[name] = out[name].attr("cat").attr("codes").attr("spark").attr("transform")(values);
    }
    return out;
}

}  // namespace hlv::tableops
