/*
 * Defines the Python class Step and the rebuilding of steps from stored dictionaries. make_step
 * registers functions that take their Python arguments as Args, with a[0] being self for methods;
 * validation, configuration and description are delegated to their own functions. A step is
 * checked when it is constructed with a type. create_from_dict instead starts from an empty step,
 * fills the fields, restores a dropped token key and checks last.
 */
#include "steps/step_record.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "steps/step_conf.hpp"
#include "steps/step_describe.hpp"
#include "steps/step_rules.hpp"

namespace hlv::steps {

bool has_param(py::handle params, const char* key) { return params.contains(py::str(key)); }

py::object module_global(const char* name) { return import_attr("halvoracore.steps", name); }

namespace {

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("step_type") = a[1];
    // A dict created per call keeps steps from sharing one, and validate_step can call keys() on
    // it.
    self.attr("step_params") = a[2].is_none() ? py::dict() : a[2];
    self.attr("run_on_node") = a[3];
    // A step without a type is left unchecked, since no rule covers it; create_from_dict depends
    // on this for its empty Step().
    if (!a.is_none(1)) validate_step(self);
    return py::none();
}

void read_field(py::handle step, py::handle step_dict, const char* name, py::object enum_class = py::none()) {
    py::dict kw;
    kw["enum_class"] = std::move(enum_class);
    // The return value is dropped: create_from_dict reads the fields back from the step, so
    // deserialize has to store them there.
    module_global("HlvDeserializer").attr("deserialize")(step, step_dict, name, **kw);
}

// Older worksheets were saved with the prediction token taken out of the
// step; such a step gets the key back without a value, as new saves store
// it, so that the worksheet keeps its steps.
void restore_dropped_token(py::handle step) {
    py::object params = step.attr("step_params");
    if (py::str("PREDICT_API").equal(step.attr("step_type")) && !has_param(params, "PREDICT_API_TOKEN"))
        params[py::str("PREDICT_API_TOKEN")] = py::none();
}

py::object create_from_dict(Args& a) {
    py::object step = module_global("Step")();
    read_field(step, a[0], "step_type", module_global("StepType"));
    read_field(step, a[0], "step_params");
    read_field(step, a[0], "run_on_node");
    // NODE_RUN_SQL has no rule: stored ones are rebuilt so that the
    // worksheet manager can turn them into RUN_SQL steps.
    if (py::str("NODE_RUN_SQL").equal(step.attr("step_type"))) return step;
    // Has to come before validation, because the PREDICT_API rule asks for the PREDICT_API_TOKEN
    // key; the rule tests presence only, so None satisfies it.
    restore_dropped_token(step);
    validate_step(step);
    return step;
}

py::object will_run_on_node(Args& a) {
    py::object self = a[0];
    // Reading the property also writes: a step whose type starts with NODE_ gets run_on_node set
    // to True and keeps it.
    if (py::str(self.attr("step_type")).attr("startswith")("NODE_").cast<bool>())
        self.attr("run_on_node") = py::bool_(true);
    // The stored value may be None, which comes out as False.
    return py::bool_(py::bool_(self.attr("run_on_node")));
}

// Whole-line comments vanish, while blank lines stay: "a = 1 # x\n\n# y\nb" gives "a = 1 \n\nb\n".
// Every kept line ends in a line break, the last one too.
py::object remove_code_comments(Args& a) {
    py::list kept;
    for (py::handle raw : a[0].attr("splitlines")()) {
        py::object line = raw.attr("lstrip")();
        if (line.attr("startswith")("#").cast<bool>()) continue;
        const py::ssize_t cut = line.attr("find")("#").cast<py::ssize_t>();
        if (cut >= 0) line = line[py::slice(0, cut, 1)];
        kept.append(line + py::str("\n"));
    }
    return py::str("").attr("join")(kept);
}

py::object get_developer_friendly_type(Args& a) {
    static const std::pair<const char*, const char*> words[] = {
        {"Text", "String"}, {"Decimal", "Double"}, {"Date Time", "DateTime"}};
    for (const auto& [ui_word, dev_word] : words)
        if (py::str(ui_word).equal(a[0])) return py::str(dev_word);
    return a[0];
}

py::object rename_col_for_spark(Args& a) {
    if (!a[0].attr("startswith")("Unnamed: ").cast<bool>()) return a[0];
    // "Unnamed: 3" becomes "_c3".
    return a[0].attr("replace")("Unnamed: ", "_c");
}

}  // namespace

py::object make_step(py::module_ m) {
    ClassBuilder c(m, "Step");
    c.method(Fn("__init__").arg("self").arg("step_type", py::none()).arg("step_params", py::none())
                 .arg("run_on_node", py::none()).var_args().var_kwargs(), init);
    c.static_method(Fn("create_from_dict").arg("step_dict"), create_from_dict);
    c.property("will_run_on_node", will_run_on_node);
    c.method(Fn("validate_step").arg("self"), [](Args& a) {
        validate_step(a[0]);
        return py::none();
    });
    c.static_method(Fn("remove_code_comments").arg("code").returns("str"), remove_code_comments);
    c.method(Fn("get_conn_conf").arg("self"), [](Args& a) { return get_conn_conf(a[0]); });
    c.method(Fn("get_model_conf").arg("self"), [](Args& a) { return get_model_conf(a[0]); });
    c.method(Fn("get_friendly_name").arg("self").returns("str"), [](Args& a) { return get_friendly_name(a[0]); });
    c.static_method(Fn("get_developer_friendly_type").arg("data_type").returns("str"), get_developer_friendly_type);
    c.static_method(Fn("rename_col_for_spark").arg("col_name").returns("str"), rename_col_for_spark);
    return c.build();
}

}  // namespace hlv::steps
