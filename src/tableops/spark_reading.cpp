#include "tableops/spark_reading.hpp"

#include "common/pyutil.hpp"

namespace hlv::tableops {

py::object spark_read(py::handle df, py::handle columns) {
    py::object out = py::reinterpret_borrow<py::object>(df);
    py::object present = df.attr("columns");
    py::object names = columns.is_none() ? present : py::reinterpret_borrow<py::object>(columns);
    for (py::handle name : names) {
        if (!present.contains(name)) continue;
        py::object dtype = df[name].attr("dtype");
        if (!instance_of(dtype, "pandas", "CategoricalDtype")) continue;
        if (out.is(df)) out = out.attr("copy")();
        // The category at each code, by a Spark column of the categories; a
        // code of -1 takes none.
        py::module_ functions = py::module_::import("pyspark.sql.functions");
        py::list literals;
        for (py::handle category : dtype.attr("categories").attr("tolist")()) literals.append(functions.attr("lit")(category));
        py::object categories = functions.attr("array")(*literals);
        py::object values = py::cpp_function([functions, categories](py::object codes) {
            return functions.attr("when")(codes.attr("__ge__")(0), categories.attr("getItem")(codes));
        });
        out[name] = out[name].attr("cat").attr("codes").attr("spark").attr("transform")(values);
    }
    return out;
}

}  // namespace hlv::tableops
