// NumPy's inner loops from native code (ufunc_loop.hpp).
#include "common/ufunc_loop.hpp"

#include <map>

namespace hlv {

namespace {

// NumPy's call information behind the capsule of `_get_strided_loop`.
struct CallInfo {
    StridedLoop loop;
    void* context;
    void* auxdata;
    unsigned char requires_pyapi;
    unsigned char no_floatingpoint_errors;
};

constexpr const char* call_info_name = "numpy_1.24_ufunc_call_info";

}  // namespace

std::optional<UfuncLoop> ufunc_loop(py::handle ufunc, const py::tuple& types) {
    UfuncLoop out;
    try {
        const py::tuple resolved = ufunc.attr("_resolve_dtypes_and_context")(types);
        out.dtypes = resolved[0];
        out.capsule = resolved[1];
        ufunc.attr("_get_strided_loop")(out.capsule);
    } catch (py::error_already_set&) {
        return std::nullopt;
    }
    const auto* info = static_cast<const CallInfo*>(PyCapsule_GetPointer(out.capsule.ptr(), call_info_name));
    if (!info) {
        PyErr_Clear();
        return std::nullopt;
    }
    out.loop = info->loop;
    out.context = info->context;
    out.auxdata = info->auxdata;
    out.requires_pyapi = info->requires_pyapi != 0;
    out.no_floatingpoint_errors = info->no_floatingpoint_errors != 0;
    return out;
}

double numpy_unary(const char* name, double x, double (*fallback)(double)) {
    // One loop per name (the callers' literals, so by address), kept to the
    // end of the process (never destroyed: the interpreter may be gone by then).
    static auto* loops = new std::map<const char*, std::optional<UfuncLoop>>();
    auto it = loops->find(name);
    if (it == loops->end()) {
        // numpy is loaded by now (a float was read from it or beside it); the
        // caller's frame may have no importer (formulas run with none).
        PyObject* np = PyImport_GetModule(py::str("numpy").ptr());
        if (!np || np == Py_None) {
            Py_XDECREF(np);
            PyErr_Clear();
            return fallback(x);
        }
        const py::object numpy = py::reinterpret_steal<py::object>(np);
        const py::object f64 = numpy.attr("dtype")("float64");
        const py::object uf = numpy.attr(name);
        auto loop = ufunc_loop(uf, py::make_tuple(f64, f64));
        if (loop && loop->requires_pyapi) loop.reset();
        it = loops->emplace(name, std::move(loop)).first;
    }
    if (!it->second) return fallback(x);
    const UfuncLoop& l = *it->second;
    double out = 0;
    char* data[2] = {reinterpret_cast<char*>(&x), reinterpret_cast<char*>(&out)};
    const std::intptr_t dims[1] = {1};
    const std::intptr_t strides[2] = {sizeof(double), sizeof(double)};
    if (l.loop(l.context, data, dims, strides, l.auxdata) < 0) return fallback(x);
    return out;
}

}  // namespace hlv
