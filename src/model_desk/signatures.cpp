// MLflow signatures of a pandas frame: the target column is the output,
// every other column an input.  MLflow is imported when these run.
#include "common/pyutil.hpp"
#include "model_desk/model_desk.hpp"

namespace hlv::model_desk {

namespace {

// Matched by prefix, case-sensitively, in this order; anything else is text.
constexpr std::pair<const char*, const char*> kTypes[] = {
    {"float", "double"}, {"int", "long"}, {"bool", "boolean"}, {"date", "datetime"}};

// The functions below reach one another through this Python class instead of calling the C++
// functions directly. A method replaced on `models` is thus honoured inside the chain from config
// to signature JSON, signature and data type.
py::object models() { return hlv::import_attr("halvoracore.model_desk", "models"); }

// MLflow starts its telemetry when it is first imported: off, unless the user
// has set its switch.
py::object mlflow_attr(const char* module, const char* name) {
    // Has to run before the import on the next line, because the switch is of use only if it is
    // set when MLflow loads. `setdefault` leaves a value that is already in the environment alone,
    // whatever it says.
    py::module_::import("os").attr("environ").attr("setdefault")("MLFLOW_DISABLE_TELEMETRY", "true");
    return hlv::import_attr(module, name);
}

py::object schema_part(const char* name) { return mlflow_attr("mlflow.types.schema", name); }

// PyObject_IsTrue answers -1 when the object's own truth test raises; that Python error is passed
// on instead of being read as true.
bool truthy(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

}  // namespace

py::object mlflow_data_type(py::handle df, py::handle col_name) {
    py::object data_type = schema_part("DataType");
    // The pandas dtype is compared by its text: "int64" starts with "int" and gives `long`,
    // "datetime64[ns]" starts with "date" and gives `datetime`, and "object" matches no prefix and
    // falls through to `string`. A column that the frame lacks raises at the lookup.
    std::string dtype = py::str(df[col_name].attr("dtype")).cast<std::string>();
    for (const auto& [prefix, member] : kTypes) {
        if (dtype.rfind(prefix, 0) == 0) return data_type.attr(member);
    }
    return data_type.attr("string");
}

py::object model_signature(py::handle df, py::handle target) {
    py::object col_spec = schema_part("ColSpec"), schema = schema_part("Schema");
    // None and an empty text both count as no target, and the answer is kept so that the input and
    // output halves below agree. For columns a, b and y with target "y", the inputs become a and b
    // and the output y.
    const bool has_target = truthy(target);
    py::list inputs;
    for (py::handle field : df.attr("columns").attr("to_list")()) {
        if (has_target && py::reinterpret_borrow<py::object>(field).equal(py::reinterpret_borrow<py::object>(target))) {
            continue;
        }
        inputs.append(col_spec(models().attr("get_mlflow_data_type")(df, field), field));
    }
    // A frame holding just the target column has no inputs; the schema is then none, not an empty
    // Schema.
    py::object input_schema = py::len(inputs) > 0 ? schema(inputs) : py::none();
    py::object output_schema = py::none();
    if (has_target) {
        py::list outputs;
        outputs.append(col_spec(models().attr("get_mlflow_data_type")(df, target), target));
        output_schema = schema(outputs);
    }
    // Reached with both none only when no target was given and the frame has no columns: a given
    // target either yields an output schema above or raises while its column is looked up.
    if (input_schema.is_none() && output_schema.is_none()) {
        throw py::attribute_error(
            "No input or output schema was generated for model signature. Please make sure you provided a valid "
            "Pandas dataframe");
    }
    return mlflow_attr("mlflow.models.signature", "ModelSignature")(py::arg("inputs") = input_schema,
                                                                          py::arg("outputs") = output_schema);
}

py::object model_signature_json(py::handle df, py::handle target) {
    py::object signature = models().attr("get_model_signature")(df, target);
    return py::module_::import("json").attr("dumps")(signature.attr("to_dict")());
}

// fields: df, target, model_name, problem_type, version_name, final_model, score
py::object create_model_config(const py::object* fields) {
    // The signature is worked out first, so a bad frame or target raises before a config is built.
    // The frame itself is not put into the config; it contributes this JSON text alone.
    py::object signature_json =
        models().attr("get_model_signature_json")(py::arg("df") = fields[0], py::arg("target") = fields[1]);
    py::dict kw;
    kw["model_name"] = fields[2];
    kw["problem_type"] = fields[3];
    kw["version_name"] = fields[4];
    kw["final_model"] = fields[5];
    kw["score"] = fields[6];
    // The target serves twice: it split the columns for the signature above, and it is recorded
    // here as a field of its own.
    kw["target"] = fields[1];
    kw["model_signature_json"] = signature_json;
    return hlv::import_attr("halvoracore.model_desk", "ModelConfig")(**kw);
}

}  // namespace hlv::model_desk
