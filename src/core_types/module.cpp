// halvoracore.core_types: the shared definitions every other module imports.
// Loading imports nothing of the package; the logging and util modules are
// reached inside the calls that need them.
#include "common/pyutil.hpp"
#include "common/str_enum.hpp"
#include "core_types/conn.hpp"
#include "core_types/conn_names.hpp"
#include "core_types/core_def.hpp"
#include "core_types/deserializer.hpp"
#include "core_types/engines.hpp"
#include "core_types/err.hpp"
#include "core_types/model_types.hpp"
#include "core_types/op_result.hpp"
#include "core_types/records.hpp"
#include "core_types/shared.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
using hlv::ClassBuilder;

namespace {

using namespace hlv::core_types;

// Lets a function that returns nothing serve as a bound callable, which must hand back a Python
// object. An exception from body skips the return and reaches the caller.
py::object none_after(const std::function<void()>& body) {
    body();
    return py::none();
}

// Makes these names attributes of the module, so that Python code can import them from here as it
// could from a module written in Python.
void bind_imports(py::module_& m) {
    m.attr("os") = py::module_::import("os");
    m.attr("sys") = py::module_::import("sys");
    m.attr("traceback") = py::module_::import("traceback");
    // This is the class datetime.datetime, not the module of the same name.
    m.attr("datetime") = hlv::import_attr("datetime", "datetime");
    m.attr("Enum") = hlv::import_attr("enum", "Enum");
    m.attr("Path") = hlv::import_attr("pathlib", "Path");
    for (const char* name : {"List", "Optional", "Union"}) m.attr(name) = hlv::import_attr("typing", name);
}

// Makes a class whose attributes are the given rows, added in their order. The values are computed
// by the caller before the class exists, that is, while the module is being imported.
void bind_constants(py::module_& m, const char* name, const std::vector<std::pair<std::string, py::object>>& rows) {
    ClassBuilder c(m, name);
    for (const auto& [key, value] : rows) c.attr(key, value);
    c.build();
}

void bind_err(py::module_& m) {
    ClassBuilder c(m, "Err");
    c.static_method(Fn("get_err_traceback").returns("str"), [](Args&) { return get_err_traceback(); });
    c.static_method(Fn("get_ex_details").arg("ex").returns("str"), [](Args& a) { return get_ex_details(a[0]); });
    // e defaults to None, so a call with the message alone prints no traceback.
    c.static_method(Fn("print_err").arg("m").arg("e", py::none()),
                    [](Args& a) { return none_after([&] { print_error(a[0], a[1]); }); });
    c.static_method(Fn("print_warning").arg("m"), [](Args& a) { return none_after([&] { print_warning(a[0]); }); });
    c.build();
}

void bind_core_type(py::module_& m) {
    ClassBuilder c(m, "HLVCoreType");
    c.static_method(Fn("python_to_hlv_type").arg("python_type", "str").returns("str"),
                    [](Args& a) { return python_to_hlv_type(a[0]); });
    c.build();
}

// The members come from kEngines, while get_eng looks them up by the names in its own prefix
// table. A name added to that table must therefore be in kEngines too, or the look-up fails when
// such a frame turns up.
void bind_eng(py::module_& m) {
    py::object cls = hlv::make_str_enum(m, "HLVEng", kEngines);
    hlv::add_from_value(cls);
    hlv::add_static_method(cls, Fn("full_class_name").arg("o"), [](Args& a) { return full_class_name(a[0]); });
    hlv::add_static_method(cls, Fn("get_eng").arg("df"), [](Args& a) { return get_eng(a[0]); });
    hlv::add_upper_str(cls);
}

void bind_function(py::module_& m) {
    ClassBuilder c(m, "HLVFunction");
    // hlv_function_init reads self at index 0 and the catalogue entry at index 1, the order
    // declared here.
    c.method(Fn("__init__").arg("self").arg("function_def", "List"), hlv_function_init);
    c.build();
}

void bind_conn(py::module_& m) {
    py::object cls = hlv::make_str_enum(m, "HLVConn", kConnTypes);
    hlv::add_from_value(cls);
    hlv::add_upper_str(cls);
    hlv::add_property(cls, "is_relational", [](Args& a) { return conn_is_relational(a[0]); });
    hlv::add_property(cls, "is_extension", [](Args& a) { return conn_is_extension(a[0]); });
    hlv::add_property(cls, "extension_name", [](Args& a) { return conn_extension_name(a[0]); });
}

void bind_conn_looks(py::module_& m) {
    // Needs bind_conn to have run: the two tables built below are made from the finished HLVConn
    // class.
    py::object conn = m.attr("HLVConn");
    ClassBuilder names(m, "HLVConnNames");
    names.attr("name_list", conn_name_list(conn));
    // As a class method it reads name_list from the class it is called on, at each call. A
    // subclass with its own list, or a list replaced later, is therefore honoured.
    names.class_method(Fn("get_name").arg("cls").arg("conn_type", "HLVConn").returns("str"),
                       [](Args& a) { return paired_value(a[0].attr("name_list"), a[1]); });
    names.class_method(Fn("get_name_with_str").arg("cls").arg("conn_type_str", "str").returns("str"),
                       [](Args& a) { return name_with_str(a[0].attr("name_list"), a[1]); });
    names.build();

    ClassBuilder icons(m, "HLVConnIcons");
    icons.attr("icon_path", conn_icon_list(conn));
    // Uses the same paired look-up as the names, here over the pairs in icon_path.
    icons.class_method(Fn("get_icon_path").arg("cls").arg("conn_type", "HLVConn").returns("str"),
                       [](Args& a) { return paired_value(a[0].attr("icon_path"), a[1]); });
    icons.build();
}

// A property whose getter carries a result annotation, as OPResult's do.
py::object typed_property(const char* name, const char* returns, hlv::Impl get, hlv::Impl set = nullptr) {
    // The class name is fixed in the qualified name, so this helper fits OPResult alone; another
    // class would need its own prefix.
    const std::string qualname = std::string("OPResult.") + name;
    Fn getter = std::move(Fn(name).arg("self").returns(returns).qualname(qualname).module(kModule));
    // With no setter given, only the getter is passed on. This is the case for still_working, msgs
    // and is_unauthorized.
    if (!set) return hlv::property(std::move(getter), std::move(get));
    Fn setter = std::move(Fn(name).arg("self").arg("value").qualname(qualname).module(kModule));
    return hlv::property(std::move(getter), std::move(get), std::make_pair(std::move(setter), std::move(set)));
}

// The setter of a status flag: a set value stores `on`, any other `off`.
hlv::Impl status_setter(const char* on, const char* off) {
    // Captures the two pointers, not copies of the texts. The callable lives as long as the class,
    // so the arguments must be string literals or last as long.
    return [on, off](Args& a) {
        // Setting a flag overwrites the one status text, whatever it held. success = False stores
        // "error", while warning = False and error = False both store "success", so clearing
        // warning on a result that was "error" makes it a success.
        a[0].attr("status") = py::str(is_set(a[1]) ? on : off);
        return py::none();
    };
}

// The flags have no storage of their own: each getter compares status with one fixed text. At most
// one of success, warning, error and still_working is therefore true, and all are false for any
// other status.
hlv::Impl status_is(const char* status) {
    return [status](Args& a) -> py::object {
        return py::bool_(py::object(a[0].attr("status")).equal(py::str(status)));
    };
}

void bind_op_result(py::module_& m) {
    hlv::make_str_enum(m, "OPResultErrorCode", {"OPT_IN_REQUIRED", "DRY_RUN_OPERATION", "UNAUTHORIZED_OPERATION",
                                                "ACCESS_DENIED", "SSO_ERROR", "UNKNOWN"});
    ClassBuilder c(m, "OPResult");
    py::none none;
    // Callers may pass these by position, so a new argument belongs at the end. The None defaults
    // keep an omitted flag distinct from one passed as False.
    c.method(Fn("__init__").arg("self").arg("unknown", none, "Optional[bool]").arg("success", none, "Optional[bool]")
                 .arg("warning", none, "Optional[bool]").arg("error", none, "Optional[bool]")
                 .arg("still_working", none, "Optional[bool]").arg("status", none, "Optional[str]")
                 .arg("msg", none, "Optional[str]").arg("details", none, "Optional[str]")
                 .arg("exc_info", none, "Optional[bool]").arg("exc_msg_in_details_only", py::bool_(false), "bool")
                 .arg("error_code", none, "Optional[OPResultErrorCode]").arg("process_uuid", none, "Optional[str]")
                 .arg("user_error", py::bool_(false)),
             op_result_init);
    c.method(Fn("to_json").arg("self").returns("str"), [](Args& a) { return op_result_to_json(a[0]); });
    c.static_method(Fn("from_json").arg("json_str", "str").returns("'OPResult'"),
                    [](Args& a) { return op_result_from_json(a[0]); });
    c.attr("success", typed_property("success", "bool", status_is("success"), status_setter("success", "error")));
    c.attr("warning", typed_property("warning", "bool", status_is("warning"), status_setter("warning", "success")));
    c.attr("error", typed_property("error", "bool", status_is("error"), status_setter("error", "success")));
    // Read-only, unlike the three flags above: this state is entered through status itself, not by
    // assigning the flag.
    c.attr("still_working", typed_property("still_working", "bool", status_is("still_working")));
    c.attr("msgs", typed_property("msgs", "str", [](Args& a) { return op_result_msgs(a[0]); }));
    c.attr("is_unauthorized",
           typed_property("is_unauthorized", "bool", [](Args& a) { return op_result_is_unauthorized(a[0]); }));
    c.method(Fn("__str__").arg("self").returns("str"), [](Args& a) { return op_result_str(a[0]); });
    c.build();
}

void bind_resource_addresses(py::module_& m) {
    ClassBuilder base(m, "ResourceAddress");
    base.method(Fn("__init__").arg("self").arg("cloud", "str").arg("bucket", "str").arg("key", "str"),
                resource_address_init);
    base.method(Fn("__str__").arg("self"), [](Args& a) { return resource_address_str(a[0]); });
    // The base has to be finished first, because the class object is what the derived builder
    // takes as its parent and what the derived __init__ calls.
    py::object base_cls = base.build();

    ClassBuilder aws(m, "AWSResourceAddress", py::make_tuple(base_cls));
    // base_cls is captured by value, which keeps a reference to the class after this function
    // returns; capturing by reference would leave the callable with a dead local.
    aws.method(Fn("__init__").arg("self").arg("bucket", "str").arg("key", "str"), [base_cls](Args& a) {
        // Calls the parent's __init__ through the class, so self is passed by hand. The cloud is
        // put in front and the others move up one place: ("b", "k") becomes ("AWS", "b", "k").
        // __str__ is inherited.
        base_cls.attr("__init__")(a[0], "AWS", a[1], a[2]);
        return py::none();
    });
    aws.build();
}

void bind_file_type(py::module_& m) {
    // file_type_from_path fetches members by name, so each member named in its suffix table must
    // be listed here.
    py::object cls = hlv::make_str_enum(m, "HLVFileType", {"CSV", "PART", "PARQUET"});
    hlv::add_static_method(cls, Fn("from_path").arg("path", "str"), [](Args& a) { return file_type_from_path(a[0]); });
}

void bind_deserializer(py::module_& m) {
    ClassBuilder c(m, "HlvDeserializer");
    // From Python an error is logged with its traceback unless told otherwise, and a warning
    // without one. The C++ callers pass the flag explicitly, so these defaults do not touch them.
    c.static_method(Fn("report_error").arg("msg", "str").arg("exc_info", py::bool_(true)),
                    [](Args& a) { return none_after([&] { report_error(a[0], a[1]); }); });
    c.static_method(Fn("report_warning").arg("msg", "str").arg("exc_info", py::bool_(false)),
                    [](Args& a) { return none_after([&] { report_warning(a[0], a[1]); }); });
    py::none none;
    // The first seven arguments must stay in the order of the Slot enum in deserializer.cpp, which
    // reads them by index. Further positional and keyword arguments are accepted, and deserialize
    // does not look at them.
    c.static_method(Fn("deserialize").arg("new_instance").arg("serialized_dict").arg("property_name", "str")
                        .arg("child_class", none).arg("is_list", py::bool_(false)).arg("enum_class", none)
                        .arg("is_date", py::bool_(false)).var_args().var_kwargs(),
                    deserialize);
    c.build();
}

void bind_model_types(py::module_& m) {
    std::vector<std::pair<std::string, py::object>> members;
    // Name and value are the same text, so the text a member equals is also the one that names it.
    for (const auto& name : kModelTypes) members.emplace_back(name, py::str(name));
    py::object cls = hlv::make_enum(m, "ModelType", members, false);
    // Equality relies on this: model_type_eq turns the other operand into text, and only a __str__
    // that gives the bare value makes two references to one member compare equal.
    hlv::add_method(cls, Fn("__str__").arg("self"), [](Args& a) -> py::object { return a[0].attr("value"); });
    hlv::add_method(cls, Fn("__eq__").arg("self").arg("other"), [](Args& a) { return model_type_eq(a[0], a[1]); });
    // Must agree with __eq__. Because both work on the value's text, a dictionary keyed by
    // ModelType.REGRESSION is also found with the string "REGRESSION".
    hlv::add_method(cls, Fn("__hash__").arg("self"), [](Args& a) { return model_type_hash(a[0]); });
    hlv::add_class_method(cls, Fn("get_from_str").arg("cls").arg("str_val", "str").returns("ModelType"),
                          [](Args& a) { return model_type_from_str(a[0], a[1]); });

    ClassBuilder algo(m, "ModelAlgorithm");
    algo.method(Fn("__init__").arg("self").arg("short_name", "str").arg("long_name", "str"), model_algorithm_init);
    // Static because it creates the instance: the search returns a new ModelAlgorithm, or None if
    // no entry has that short name.
    algo.static_method(Fn("find").arg("short_name", "str").arg("model_type", "ModelType"),
                       [](Args& a) { return model_algorithm_find(a[0], a[1]); });
    algo.build();
}

}  // namespace

// Runs once, on first import. bind_conn must stay ahead of bind_conn_looks, which reads HLVConn
// from the module. An exception in a step makes the import fail.
PYBIND11_MODULE(core_types, m) {
    bind_imports(m);
    bind_constants(m, "CoreDef", core_def_constants());
    bind_err(m);
    bind_core_type(m);
    bind_eng(m);
    bind_function(m);
    bind_conn(m);
    bind_conn_looks(m);
    bind_op_result(m);
    bind_resource_addresses(m);
    bind_constants(m, "HLVDocsPageUrl", docs_page_urls());
    bind_file_type(m);
    bind_deserializer(m);
    bind_model_types(m);
}
