#include "core_types/engines.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "core_types/shared.hpp"

namespace hlv::core_types {

const std::vector<std::string> kEngines = {"AUTO", "PANDAS", "DASK", "RAPIDS", "RAPIDS_DASK", "SPARK"};

namespace {

// Module prefixes in test order: dask_cudf before dask, or a dask-cuDF frame
// would pass for a Dask one.
const std::pair<const char*, const char*> kPrefixes[] = {
    {"pandas", "PANDAS"}, {"dask_cudf", "RAPIDS_DASK"}, {"dask", "DASK"}, {"cudf", "RAPIDS"}, {"pyspark", "SPARK"},
};

}  // namespace

py::object full_class_name(py::handle o) {
    // o.__class__, not type(o): a proxy or a test double that reports a frame
    // class is taken for that frame.
    py::object cls = o.attr("__class__");
    py::object module = cls.attr("__module__");
    py::object name = cls.attr("__name__");
    if (module.is_none() || module.equal(py::type::handle_of(py::str()).attr("__module__"))) return name;
    return module + py::str(".") + name;
}

py::object get_eng(py::handle df) {
    // A pandas frame itself, as every local step meets it, without the name's
    // texts (its class reports the name that the look-up below would match).
    if (const py::object pandas = py::reinterpret_steal<py::object>(PyImport_GetModule(hlv::interned("pandas").ptr()))) {
        const py::object frame = py::reinterpret_steal<py::object>(PyObject_GetAttr(pandas.ptr(), hlv::interned("DataFrame").ptr()));
        if (!frame) PyErr_Clear();
        else if (frame.ptr() == reinterpret_cast<PyObject*>(Py_TYPE(df.ptr())) && py::object(df.attr("__class__")).is(frame))
            return own("HLVEng").attr("PANDAS");
    } else if (PyErr_Occurred()) {
        PyErr_Clear();
    }
    py::object full_name = full_class_name(df);
    const bool is_frame = full_name.attr("__contains__")("DataFrame").cast<bool>();
    for (const auto& [prefix, member] : kPrefixes) {
        if (is_frame && full_name.attr("startswith")(prefix).cast<bool>()) return own("HLVEng").attr(member);
    }
    raise(PyExc_AttributeError,
          "DataFrame type " + py::str(full_name).cast<std::string>() +
              " unknown.\nPlease use Pandas, DASK, RAPIDS (cudf), RAPIDS+DASK (dask_cudf) or Spark (Pandas "
              "compatible) DataFrames");
}

}  // namespace hlv::core_types
