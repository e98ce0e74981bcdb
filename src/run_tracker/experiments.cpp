// The notebook namespace `experiments`: configures tracking and reports the
// outcome through the log, never by raising.
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "run_tracker/tracking.hpp"

namespace hlv::run_tracker {

namespace {

using namespace pybind11::literals;

constexpr const char* kDoc =
    "Convenience class to manage ML experiments. It wraps and simplifies the functionality of the "
    "MLFlowTrackingServerMgr class.";

// Serves as `__init__` and raises on every call, so no instance can be constructed the normal way.
// The name in the message comes from the object's actual type, so a subclass is reported under its
// own name.
py::object refuse_instance(Args& a) {
    const std::string name = text(py::type::of(a[0]).attr("__name__"));
    hlv::raise(PyExc_SystemError, name + " class cannot be instantiated. Please call methods directly, e.g. " + name +
                                      ".some_method()");
}

}  // namespace

void bind_experiments(py::module_ m, py::handle mgr_class) {
    // Takes an owning reference, because the `configure` closure below keeps the manager class for
    // as long as it lives itself.
    py::object mgr_cls = py::reinterpret_borrow<py::object>(mgr_class);
    ClassBuilder c(m, "experiments");
    c.doc(kDoc);
    c.method(Fn("__init__").arg("self"), refuse_instance);
    c.static_method(Fn("configure")
                        .arg("service_name", py::none(), "Optional[str]")
                        .arg("service_key", py::none(), "Optional[str]")
                        .arg("experiment_name", py::none(), "Optional[str]")
                        .returns("None"),
                    [mgr_cls](Args& a) -> py::object {
                        // Fetched from the class and outside the try block, because the handler
                        // needs it even when creating the manager is what failed.
                        py::object logger = mgr_cls.attr("logger");
                        try {
                            py::tuple result = mgr_cls().attr("configure")(
                                "service_name"_a = a[0], "service_key"_a = a[1], "experiment_name"_a = a[2]);
                            // The tuple holds experiment id, service name and the remote flag.
                            // (None, "svc", True) logs success; a fallback to the local store
                            // comes back as (None, None, False) when no experiment is named, and
                            // is reported as not configured.
                            if (truthy(result[2]) && !result[1].is_none())
                                logger.attr("info")("Configured MLflow service " + text(result[1]));
                            else
                                logger.attr("error")(
                                    "Could not configure MLflow service. Please make sure you entered the correct "
                                    "service_name or service_key params.");
                        } catch (py::error_already_set& e) {
                            // Lets through what does not derive from Exception, such as
                            // KeyboardInterrupt and SystemExit, so that a user can still stop the
                            // call.
                            if (!e.matches(PyExc_Exception)) throw;
                            // Must stay alive during the log call: `exc_info=True` makes logging
                            // take the traceback from the exception Python is currently handling.
                            HandledException handled(e);
                            logger.attr("error")("Could not configure MLflow service", "exc_info"_a = true);
                        }
                        return py::none();
                    });
    c.build();
}

}  // namespace hlv::run_tracker
