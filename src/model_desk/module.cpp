// model_desk: the notebook namespace `models`.  Loading it needs neither
// pandas nor MLflow; annotations are kept as text.
#include "common/errors.hpp"
#include "common/namespace_class.hpp"
#include "common/pyutil.hpp"
#include "model_desk/model_desk.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace md = hlv::model_desk;

namespace {

constexpr const char* kDeployDoc =
    "Deploys a model to current region.\n"
    "To deploy on another region, please create a region instance and call region.deploy_model()\n"
    ":param deployment_key: Deployment key, as defined by your admin\n"
    ":param prefix: Model prefix\n"
    ":param model_name: Model name\n"
    ":param model_dir: Model files directory, or None for current dir";

constexpr const char* kTokenDoc =
    "Get a 'short lived' session model API token to make predictions, or upload models.\n"
    ":param api_url: The url of the model api. E.g. https://models.example.com/models/my-model/\n"
    ":param for_upload: If the token is for uploading a model version, admin permissions will be needed\n"
    ":return: Token, if successful";

// Every operation also takes, and ignores, further arguments.
Fn with_extras(Fn fn) { return fn.var_args("args").var_kwargs("kwargs"); }

// Callers use the result without a check of their own: a none region is turned into a
// ConnectionError here, before an attribute is read from it. `regions` is looked up by name on the
// Python module when the operation runs, not captured while the module loads.
py::object current_region() {
    py::object region = hlv::import_attr("halvoracore.model_desk", "regions").attr("current_region")();
    if (region.is_none()) hlv::raise(PyExc_ConnectionError, "Could not connect to current region");
    return region;
}

// Accepts a dict as it stands and sends a text through `JsonLoader.load_json` first. The dict test
// comes after that step so that it covers both roads: a text that loads as the list [1, 2] fails
// with the same ValueError as an integer passed directly. `ModelConfig.load` therefore receives a
// dict in either case.
py::object load_config(py::handle model_config) {
    py::object value = py::reinterpret_borrow<py::object>(model_config);
    if (py::isinstance<py::str>(value)) value = hlv::import_attr("halvoracore.model_desk", "JsonLoader").attr("load_json")(value);
    if (!py::isinstance<py::dict>(value)) {
        throw py::value_error("Wrong model config. Please provide a dict, json string or path to a json file");
    }
    return hlv::import_attr("halvoracore.model_desk", "ModelConfig").attr("load")(value);
}

void add_hosting(hlv::ClassBuilder& c) {
    // The numbers in `a[...]` follow the order of the `.arg` calls, so `model_dir` is a[3] because
    // it is declared fourth. Inserting or moving an argument means renumbering the lambda below.
    c.static_method(with_extras(Fn("deploy")
                                    .arg("deployment_key", "str")
                                    .arg("prefix", "str")
                                    .arg("model_name", "str")
                                    .arg("model_dir", py::none(), "str | None"))
                        .doc(kDeployDoc),
                    [](Args& a) -> py::object {
                        // The arguments go on by keyword, so the region's own parameter order does
                        // not matter. Its return value is dropped and the caller gets none; a
                        // failure shows itself as an exception.
                        current_region().attr("deploy_model")(py::arg("deployment_key") = a[0], py::arg("prefix") = a[1],
                                                             py::arg("model_name") = a[2], py::arg("model_dir") = a[3]);
                        return py::none();
                    });
    c.static_method(with_extras(Fn("get_session_token").arg("api_url", "str").arg("for_upload", py::bool_(false), "bool"))
                        .returns("str | None")
                        .doc(kTokenDoc),
                    [](Args& a) -> py::object {
                        // Whatever the region answers is handed back unchanged, a none included.
                        return current_region().attr("get_model_api_session_token")(py::arg("api_url") = a[0],
                                                                                    py::arg("for_upload") = a[1]);
                    });
    c.static_method(with_extras(Fn("load_config").arg("model_config", "dict | str")).returns("ModelConfig | None"),
                    [](Args& a) { return load_config(a[0]); });
}

void add_signatures(hlv::ClassBuilder& c) {
    c.static_method(with_extras(Fn("get_mlflow_data_type").arg("df", "pd.DataFrame").arg("col_name", "str"))
                        .returns("DataType"),
                    [](Args& a) { return md::mlflow_data_type(a[0], a[1]); });
    c.static_method(with_extras(Fn("get_model_signature").arg("df", "pd.DataFrame").arg("target", py::none(), "str | None"))
                        .returns("ModelSignature"),
                    [](Args& a) { return md::model_signature(a[0], a[1]); });
    c.static_method(
        with_extras(Fn("get_model_signature_json").arg("df", "pd.DataFrame").arg("target", py::none(), "str | None"))
            .returns("str"),
        [](Args& a) { return md::model_signature_json(a[0], a[1]); });
    // The declaration order here fixes the layout that `create_model_config` reads: df is 0,
    // target 1, model_name 2, problem_type 3, version_name 4, final_model 5 and score 6. Apart
    // from `df`, each of these may be left out and then arrives as none.
    Fn config = Fn("create_model_config").arg("df", "pd.DataFrame");
    for (const char* name : {"target", "model_name", "problem_type", "version_name", "final_model"}) {
        config.arg(name, py::none(), "str | None");
    }
    config.arg("score", py::none(), "float | None");
    c.static_method(with_extras(std::move(config)).returns("ModelConfig"), [](Args& a) {
        // The callee takes a bare pointer without a length, so the seven values are copied into
        // one contiguous array first. A new argument needs the array size, the loop bound and the
        // indices in `create_model_config` changed together.
        py::object fields[7];
        for (std::size_t i = 0; i < 7; ++i) fields[i] = a[i];
        return md::create_model_config(fields);
    });
}

}  // namespace

PYBIND11_MODULE(model_desk, m) {
    // These globals are more than exports: the operations find `ModelConfig`, `regions` and
    // `JsonLoader` again by name under `halvoracore.model_desk`. Renaming or dropping one would
    // let the module load and make the operation fail when it is called.
    m.attr("ModelConfig") = hlv::import_attr("halvoracore.wire_messages", "ModelConfig");
    m.attr("regions") = hlv::import_attr("halvoracore.region_hub", "regions");
    m.attr("JsonLoader") = hlv::import_attr("halvoracore.util", "JsonLoader");
    py::object typing = py::module_::import("typing");
    m.attr("TYPE_CHECKING") = typing.attr("TYPE_CHECKING");
    m.attr("TypeAlias") = typing.attr("TypeAlias");

    hlv::ClassBuilder c(m, "models");
    // Reads the module global set above, so that assignment has to come first. The class attribute
    // and the global are the same object.
    c.attr("ModelConfig", m.attr("ModelConfig"));
    py::dict annotations;
    annotations["ModelConfig"] = "TypeAlias";
    c.attr("__annotations__", annotations);
    // The operations added below are all static methods, so none of them needs an instance.
    hlv::refuse_instances(c);
    add_hosting(c);
    add_signatures(c);
    c.build();
}
