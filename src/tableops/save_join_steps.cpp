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

// The join kinds pandas' merge knows; pandas-on-Spark's refusal of any other
// does not name the word given, and pandas' own fails for some keys without it.
const char* const kJoinKinds[] = {"inner", "left", "right", "outer", "cross"};

// Spark SQL's equality holds for no missing key, where pandas matches a
// missing key to a missing key.  Spark compares the missing fields of two
// structs as equal: with each key held in a struct of one field, the same
// join matches the rows pandas matches, and the key is taken out after it.
constexpr const char* kKeyField = "k";

py::object key_as_struct(const py::object& frame, py::handle key) {
    py::object out = frame.attr("copy")();
    out[key] = out[key].attr("spark").attr("transform")(py::cpp_function([](const py::object& column) {
        return import_attr("pyspark.sql.functions", "struct")(column.attr("alias")(kKeyField));
    }));
    return out;
}

void key_out_of_struct(const py::object& frame, py::handle key) {
    frame[key] = frame[key].attr("spark").attr("transform")(
        py::cpp_function([](const py::object& column) { return column.attr("getField")(kKeyField); }));
}

py::object spark_join(py::object left, py::object right, const py::object& left_key, const py::object& right_key,
                      const py::object& suffix, const py::dict& options) {
    const bool one_key = left_key.equal(right_key);
    // The right key keeps its name beside the left's unless the left frame has a column of that name.
    const py::object right_name = one_key || !left.attr("columns").contains(right_key)
                                      ? right_key
                                      : py::object(py::str(right_key) + py::str(suffix));
    py::object merged = key_as_struct(left, left_key).attr("merge")(key_as_struct(right, right_key), **options);
    key_out_of_struct(merged, left_key);
    if (!one_key) key_out_of_struct(merged, right_name);
    return merged;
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
    if (is_eng(engine, "PANDAS") || is_eng(engine, "SPARK")) {
        bool known = false;
        for (const char* kind : kJoinKinds) known = known || how.equal(py::str(kind));
        if (!known) raise(PyExc_ValueError, "do not recognize join method " + how.cast<std::string>());
    }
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
    const bool keyed = !how.equal(py::str("cross")) && !py::isinstance<py::list>(left_key) &&
                       !py::isinstance<py::list>(right_key) && instance_of(right, "pyspark.pandas", "DataFrame");
    py::object merged = is_eng(engine, "SPARK") && keyed
                            ? spark_join(keys, right, left_key, right_key, suffix, options)
                            : keys.attr("merge")(right, **options);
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
