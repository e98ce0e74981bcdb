// Saving the current frame to a local file or into memory, and joining it
// with a frame held in memory.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/local_save.hpp"
#include "tableops/runner.hpp"
#include "tableops/step_reading.hpp"

namespace hlv::tableops {

namespace {

py::object step_connection(py::handle step) {
    return glbl("ConnConfFactory").attr("create_or_get")(step.attr("get_conn_conf")());
}

bool is_kind(py::handle conf, const char* kind) { return py::isinstance(conf, glbl(kind)); }

py::object save(Args& a) {
    py::object conf = step_connection(a[1]);
    if (is_kind(conf, "LocalFileConnConf")) {
        py::object file_path = conf.attr("file_path");
        check(py::bool_(file_path), "");
        save_local_csv(a[0], file_path);
    } else if (is_kind(conf, "InMemoryConnConf")) {
        conf.attr("df") = a[0].attr("copy")();
    } else {
        raise(PyExc_SystemError, "Saving to " + py::str(conf.attr("conn_type")).cast<std::string>() + " can only happen on Worker");
    }
    return py::none();
}

// The pandas frame a Dask frame joins, as a Dask frame of its own dtypes.
// Dask would turn its object columns into text, and truth values or numbers
// held as objects would then meet no key.
py::object as_dask_right(const py::object& right) {
    py::dict options;
    options["dataframe.convert-string"] = false;
    py::object scope = import_attr("dask.config", "set")(options);
    try {
        py::object out = import_attr("dask.dataframe", "from_pandas")(right, py::arg("npartitions") = 1);
        scope.attr("__exit__")(py::none(), py::none(), py::none());
        return out;
    } catch (...) {
        scope.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
}

py::object join(Args& a) {
    py::object& df = a[0];
    py::object conf = step_connection(a[1]);
    check(is_kind(conf, "InMemoryConnConf"), "Local halvoracore can only join in memory. Use Node for other connections");
    py::object right = conf.attr("df");
    py::object left_key = param(a[1], "LEFT_KEY_COLUMN_NAME");
    py::object right_key = param(a[1], "RIGHT_KEY_COLUMN_NAME");
    py::object how = py::str(param(a[1], "JOIN_TECHNIQUE")).attr("lower")();
    py::object suffix = param(a[1], "JOIN_SUFFIX_FOR_OVERLAP");
    py::object summary = param(a[1], "JOIN_SUMMARY_COLUMN");
    py::object engine = engine_of(df);
    py::dict options;
    if (!is_eng(engine, "SPARK")) options["indicator"] = summary;
    options["how"] = how;
    options["suffixes"] = py::make_tuple("", suffix);
    if (how.equal(py::str("cross"))) {
        if (is_eng(engine, "DASK") || is_eng(engine, "RAPIDS_DASK") || is_eng(engine, "SPARK"))
            print_out("Cross join is experimental and might not work.");
    } else {
        options["left_on"] = left_key;
        options["right_on"] = right_key;
    }
    // The keys are compared as NumPy holds them: a pyarrow time stamp meets a datetime64.
    py::object keys = step_frame(df, py::make_tuple(left_key));
    right = step_frame(right, py::make_tuple(right_key));
    if (is_eng(engine, "DASK") && py::isinstance(right, import_attr("pandas", "DataFrame")))
        right = as_dask_right(right);
    py::object merged = keys.attr("merge")(right, **options);
    if (py::bool_(summary) && options.contains("indicator")) {
        py::dict renamed;
        renamed["_merge"] = "_join_summary";
        merged = merged.attr("rename")(py::arg("columns") = renamed);
    }
    return merged;
}

}  // namespace

void add_save_join_steps(ClassBuilder& cls) {
    cls.static_method(Fn("_step_save").arg("df", "AllEngineTypes").arg("step", "Step"), save);
    cls.static_method(runner_fn("_step_join"), join);
}

}  // namespace hlv::tableops
