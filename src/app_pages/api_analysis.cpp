// An app's API function `run`: whether it is a coroutine function and which
// pydantic model its `payload` takes, read from its source without calling
// it; names of the annotation are looked up, never evaluated.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

constexpr const char* kUnknownPayload =
    "The 'payload' argument in the 'run' function has an unknown type. To correctly handle incoming JSON as a dict, "
    "leave the type annotation empty (e.g., 'def run(payload)'), or explicitly specify 'dict' (e.g., 'def "
    "run(payload: dict)'). Alternatively, you can use a Pydantic model (e.g., 'def run(payload: MyModel)'), where "
    "'MyModel' inherits from BaseModel (e.g., 'class MyModel(BaseModel)'). For more complex cases, consider "
    "removing the 'payload' parameter and accessing the data directly from the 'request' object (e.g., 'def "
    "run(request)'), which will be of type FastAPI/Starlette Request.";

py::object logger() { return own("APIFuncAnalyzer").attr("logger"); }

// Gives None for nodes without an `id`. A dotted name such as `models.Item` is an Attribute node
// and has none, so it does not count as a plain name here.
py::object identifier(py::handle node) { return py::getattr(node, "id", py::none()); }

// Matches the name in the source and not the attribute the function is bound to: after `run =
// handler` the source says `handler`, and without a nested `run` the search ends in ValueError.
py::object find_run(py::object ast, py::handle tree) {
    py::object plain = ast.attr("FunctionDef"), coroutine = ast.attr("AsyncFunctionDef");
    for (py::handle node : ast.attr("walk")(tree)) {
        if ((py::isinstance(node, plain) || py::isinstance(node, coroutine)) &&
            py::str(node.attr("name")).cast<std::string>() == "run") {
            return py::reinterpret_borrow<py::object>(node);
        }
    }
    throw py::value_error("Function 'run()' not found in api module.");
}

// The names the annotation may stand for, by the first rule that matches.
py::list candidates(py::object ast, py::handle annotation) {
    py::list names;
    // `MyModel | None` gives MyModel. The right side is not looked at, and where the left is no
    // plain name, as in `None | MyModel`, this rule does not apply and the list ends up empty.
    if (py::isinstance(annotation, ast.attr("BinOp")) && !identifier(annotation.attr("left")).is_none()) {
        logger().attr("debug")("Api function has a payload of complex BinOp type, e.g. MyClass | None");
        names.append(identifier(annotation.attr("left")));
        return names;
    }
    if (py::isinstance(annotation, ast.attr("Subscript"))) {
        py::object base = identifier(annotation.attr("value"));
        // Other subscripts, such as `list[MyModel]`, fall through and give no names.
        if (!base.is_none() && (base.equal(py::str("Union")) || base.equal(py::str("Optional")))) {
            logger().attr("debug")("Api function has a payload of complex Subscript type, e.g. Union, Optional etc. ");
            py::object slice = annotation.attr("slice");
            py::list found;
            // `Union[A, B]` has a Tuple as its slice, while `Optional[A]` has the name itself.
            if (py::isinstance(slice, ast.attr("Tuple"))) {
                for (py::handle element : slice.attr("elts")) {
                    if (py::isinstance(element, ast.attr("Name"))) found.append(element.attr("id"));
                }
            } else if (!identifier(slice).is_none()) {
                found.append(identifier(slice));
            }
            // A literal None is a Constant node and was not collected above; this drops `NoneType`
            // written as a name. `Union[A, NoneType, B]` leaves A and B.
            for (py::handle name : found) {
                std::string text = py::str(name).cast<std::string>();
                if (text != "NoneType" && text != "None") names.append(name);
            }
            return names;
        }
    }
    // What remains is a bare name. A quoted annotation is a Constant node, so it yields an empty
    // list.
    if (py::isinstance(annotation, ast.attr("Name"))) names.append(annotation.attr("id"));
    return names;
}

// The object a name stands for in the module, else among the built-ins.
py::object look_up(py::handle name, py::handle globals_dict) {
    // The same order Python uses for a global name, so a module's own `dict` would hide the
    // built-in one.
    if (py::bool_(globals_dict.attr("__contains__")(name))) return globals_dict[name];
    py::object builtins = py::module_::import("builtins");
    if (hlv::has_attr(builtins, name)) return builtins.attr(name);
    // `analyze_function` catches this NameError and logs it, so an undefined annotation name does
    // not stop the analysis.
    PyErr_SetObject(PyExc_NameError, py::str("name '{}' is not defined").format(name).ptr());
    throw py::error_already_set();
}

}  // namespace

py::object analyze_function(py::handle func, py::handle globals_dict) {
    py::object inspect = py::module_::import("inspect"), ast = py::module_::import("ast");
    py::object base_model = hlv::import_attr("pydantic", "BaseModel");
    // Works on the source text, so the function must have source that `inspect` can find; for one
    // created at run time the error goes to the caller.
    py::object run = find_run(ast, ast.attr("parse")(inspect.attr("getsource")(func)));
    const bool is_async = py::isinstance(run, ast.attr("AsyncFunctionDef"));
    py::object model = py::none();
    py::object payload = py::none();
    // `args.args` holds the parameters that can be passed by position. If none of them is called
    // `payload`, the result has no model and no warning is logged.
    for (py::handle arg : run.attr("args").attr("args")) {
        if (py::str(arg.attr("arg")).cast<std::string>() == "payload") {
            payload = py::reinterpret_borrow<py::object>(arg);
            break;
        }
    }
    if (!payload.is_none()) {
        py::object annotation = payload.attr("annotation");
        if (annotation.is_none()) {
            logger().attr("debug")(
                "Api function has payload, but has no type annotation. Will convert data into dict if content-type is "
                "application/json.");
        } else {
            bool plain_dict = false;
            // The loop does not stop at the first match: when `Union[A, B]` names two models, B is
            // the one reported.
            for (py::handle name : candidates(ast, annotation)) {
                try {
                    py::object found = look_up(name, globals_dict);
                    // `dict` is accepted as a plain payload just when it is the whole annotation.
                    // With `Optional[dict]` the same class is found, but the flag stays false and
                    // the warning below is logged.
                    if (py::isinstance(annotation, ast.attr("Name")) && found.is(py::reinterpret_borrow<py::object>(
                                                                             reinterpret_cast<PyObject*>(&PyDict_Type)))) {
                        plain_dict = true;
                    }
                    if (truthy(py::module_::import("builtins").attr("issubclass")(found, base_model))) {
                        logger().attr("debug")(
                            py::str("Api function has a payload of pydantic model type: {}").format(found.attr("__name__")));
                        model = found;
                    }
                } catch (py::error_already_set& e) {
                    // Covers names that cannot be found. Other errors go to the caller, such as
                    // the TypeError issubclass raises when the name stands for something that is
                    // not a class.
                    if (!e.matches(PyExc_NameError)) throw;
                    hlv::HandledException scope(e);
                    logger().attr("warning")("Could not analyze run function payload type.", py::arg("exc_info") = true);
                }
            }
            // Reached for annotated payloads; an unannotated one has been handled above as a dict
            // and gets no warning.
            if (model.is_none() && !plain_dict) logger().attr("warning")(kUnknownPayload);
        }
    }
    return own("ApiFuncMeta")(py::arg("is_async") = is_async, py::arg("payload_pydantic_type") = model);
}

py::object analyze_module(py::handle module) {
    py::object run = py::getattr(module, "run", py::none());
    if (run.is_none()) throw py::value_error("API module does not contain a function named 'run'");
    // The module's own namespace is passed along, because the names in the annotation are resolved
    // there.
    return own("APIFuncAnalyzer").attr("analyze_function")(run, module.attr("__dict__"));
}

py::object call_api(py::handle api_module, py::handle payload, py::handle is_admin) {
    py::object meta = own("APIFuncAnalyzer").attr("analyze_module")(api_module);
    py::object logger = own("apps").attr("logger");
    // A payload of the wrong type is reported but not refused: the call below still goes ahead
    // with it.
    if (!meta.attr("payload_pydantic_type").is_none() &&
        !py::isinstance(payload, hlv::import_attr("pydantic", "BaseModel"))) {
        logger.attr("warning")(
            py::str("Invalid argument: payload of run() function expects a child class of pydantic BaseModel, but got {}")
                .format(py::type::handle_of(payload)));
    }
    const bool is_async = truthy(meta.attr("is_async"));
    py::object name = api_module.attr("__name__");
    logger.attr("debug")(py::str("Calling {}API {}.run()").format(is_async ? "async " : "", name));
    // The trailing dot matters: "apis.sales" passes, while "apis" alone or "my.apis.sales" is
    // warned about.
    if (!py::bool_(py::str(name).attr("startswith")("apis."))) {
        logger.attr("warning")("Your API module is not under 'apis', it might not work as expected after deployment.");
    }
    // The three values go in by keyword, so `run` has to accept these names, though in any order.
    // `request` is None because no HTTP request exists here.
    py::object result = api_module.attr("run")(py::arg("request") = py::none(), py::arg("payload") = payload,
                                               py::arg("is_admin") = is_admin);
    // Calling a coroutine function has merely created the coroutine; its body runs here.
    // asyncio.run refuses to start inside a running event loop, so an async API cannot be called
    // this way from a thread that already has one.
    if (is_async) return py::module_::import("asyncio").attr("run")(result);
    return result;
}

}  // namespace hlv::app_pages
