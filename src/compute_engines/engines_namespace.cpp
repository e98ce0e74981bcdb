// The notebook namespace `engines`.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

namespace {

using namespace pybind11::literals;

constexpr const char* get_spark_session_doc =
    "Creates Spark Session\n"
    ":param conn_conf: Optional Data connection config as a dictionary, json string or path to a json file\n"
    ":param extra_spark_conf: Optional extra spark session settings\n"
    ":return: Spark Session object";

constexpr const char* delete_spark_session_doc =
    "Deletes the Spark session Halvora AI created.\n"
    ":return: None";

// Takes the name from the object's actual type, so a subclass is named as itself in the message.
py::object refuse_instance(Args& a) {
    const std::string name = py::type::of(a[0]).attr("__name__").cast<std::string>();
    hlv::raise(PyExc_SystemError, name + " class cannot be instantiated. Please call methods directly, e.g. " + name +
                                      ".some_method()");
}

// A path to an existing file stands for the JSON text it holds; anything
// else goes to the factory as given.
py::object conn_conf_from(py::object conn_conf) {
    // Only a str is tried as a path. JSON text normally names no existing file, so it skips this
    // block and reaches the factory unchanged.
    if (py::isinstance<py::str>(conn_conf) && import_attr("os.path", "exists")(conn_conf).cast<bool>()) {
        py::object file = import_attr("builtins", "open")(conn_conf);
        try {
            // Replaces the path with the file's text. The file is closed on both ways out, and a
            // read error goes on as it is, outside the ValueError wrapping below.
            conn_conf = file.attr("read")();
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
    }
    try {
        return glb("ConnConfFactory").attr("create_or_get")(conn_conf);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and must pass through, or
        // an interrupt would be reported as a parse error.
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        // The C++ form of `raise ValueError(...) from e`: the instance is made by hand so that
        // __cause__ can be set on it. PyErr_SetObject then makes it the pending error, which the
        // error_already_set thrown next picks up.
        py::object error = py::handle(PyExc_ValueError)("Could not parse the connection param conn_conf");
        error.attr("__cause__") = e.value();
        PyErr_SetObject(PyExc_ValueError, error.ptr());
        throw py::error_already_set();
    }
}

py::object get_spark_session(Args& a) {
    // Comes before any parsing, so off a worker the caller gets this error even when conn_conf is
    // malformed too.
    if (!truthy(glb("run_context_glbl").attr("is_worker")))
        hlv::raise(PyExc_SystemError,
                   "Halvora AI Spark sessions require a Halvora AI Worker. Please run this code on a Worker.");
    // An empty dict or empty string counts as no connection, just like None.
    py::object conn_conf = truthy(a[0]) ? conn_conf_from(a[0]) : py::object(py::none());
    // Goes through EngineHelper rather than SparkHelper so that the configuration is also recorded
    // as the distributed engine. The user's extra_spark_conf travels as user_conf_dict, while
    // extra_conf_dict keeps its default of None.
    return glb("EngineHelper").attr("get_or_create_session")(glb("SparkEngConf")(), "conn_conf"_a = conn_conf,
                                                             "user_conf_dict"_a = a[1],
                                                             "executing_in_user_session"_a = true);
}

}  // namespace

void add_engines_namespace(ClassBuilder& c) {
    c.doc("Convenience class to manage data engines such as Spark.\n"
          "It wraps and simplifies the session classes of this module (SparkHelper, EngineHelper).\n"
          "Usage:\n"
          "    import halvoracore as hlv\n"
          "    hlv.engines.some_operation()");
    // Accepts any arguments, so that a mistaken call gets the explanation from refuse_instance and
    // not a complaint about its arguments.
    c.method(Fn("__init__").arg("self").var_args().var_kwargs(), refuse_instance);
    c.static_method(Fn("get_spark_session")
                        .arg("conn_conf", py::none(), "Union[dict, str, ConnConf]")
                        .arg("extra_spark_conf", py::none(), "dict")
                        .var_args()
                        .var_kwargs()
                        .returns("SparkSession")
                        .doc(get_spark_session_doc),
                    get_spark_session);
    c.static_method(Fn("delete_spark_session").var_args().var_kwargs().returns("None").doc(delete_spark_session_doc),
                    [](Args&) -> py::object {
                        // Whatever delete_session returns is dropped; the caller gets None.
                        glb("SparkHelper").attr("delete_session")();
                        return py::none();
                    });
}

}  // namespace hlv::compute_engines
