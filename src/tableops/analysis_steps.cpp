/*
 * Answers questions about lists of steps: whether one of them needs a worker node, which snippets
 * clash by name, and what has to run after a list has changed. has_node_only_step asks
 * node_only_reason about the steps in turn and returns the first positive answer;
 * analyze_node_sync_steps builds on it and compares the old list with the new one. Classes from
 * other Python modules are looked up at call time.
 */
#include "tableops/analysis_steps.hpp"

#include "common/pyutil.hpp"

namespace hlv::tableops {

namespace {

py::object step_type(const char* member) { return hlv::import_attr("halvoracore.steps", "StepType").attr(member); }
py::object step_param(const char* member) { return hlv::import_attr("halvoracore.steps", "StepParam").attr(member); }

bool is_node_type(py::handle step) {
    return py::str(step.attr("step_type")).cast<std::string>().rfind("NODE_", 0) == 0;
}

bool joins_outside_memory(py::handle step) {
    py::object conf = hlv::import_attr("halvoracore.wire_base", "ConnConfFactory").attr("create_or_get")(
        step.attr("get_conn_conf")());
    return !py::isinstance(conf, hlv::import_attr("halvoracore.wire_base", "InMemoryConnConf"));
}

py::object decoded_code_block(py::handle step) {
    py::object raw = step.attr("step_params")[step_param("CODE_BLOCK")];
    return hlv::import_attr("base64", "b64decode")(raw).attr("decode")("utf-8");
}

// The truth value that makes a code step worker-only, or a false one.
py::object code_needs_worker(py::handle step) {
    py::object params = step.attr("step_params");
    py::object snippet_key = step_param("SNIPPET_PATH");
    // Plain code is judged by its last function; a snippet answers through its metadata instead.
    if (!params.contains(snippet_key)) {
        py::object code = hlv::import_attr("halvoracore.tableops", "TableopsC").attr("get_custom_code_block")(step);
        py::object meta = hlv::import_attr("halvoracore.util", "CodeMetaUtil");
        return meta.attr("is_worker_required")(code, meta.attr("get_last_function_name")(code));
    }
    py::object snippet = hlv::import_attr("halvoracore.snippet_kit", "SnippetHelper")
                             .attr("get_snippet_meta")(py::arg("snippet_path") = params[snippet_key],
                                                       py::arg("code_block") = decoded_code_block(step));
    return py::bool_(snippet.attr("worker_required"));
}

// The first rule that holds for a step, as the operation's result; None when none holds.
py::object node_only_reason(py::handle step) {
    // On a Step, reading will_run_on_node sets run_on_node if the type starts with NODE_, so
    // asking can change the step.
    if (py::bool_(step.attr("will_run_on_node")) || is_node_type(step)) return py::bool_(true);
    py::object type = step.attr("step_type");
    if (type.equal(step_type("JOIN"))) return joins_outside_memory(step) ? py::object(py::bool_(true)) : py::none();
    if (type.equal(step_type("RUN_CODE"))) {
        py::object needed = code_needs_worker(step);
        // The value itself is passed on, not a plain True, so the caller may receive whatever
        // truthy object is_worker_required returned.
        return py::bool_(needed) ? needed : py::none();
    }
    return py::none();
}

// Only the last extension is removed: "/a/clean.v2.py" gives "clean.v2".
std::string snippet_name(py::handle path) {
    py::module_ os_path = py::module_::import("os.path");
    return py::str(os_path.attr("splitext")(os_path.attr("basename")(path))[py::int_(0)]).cast<std::string>();
}

}  // namespace

py::object has_node_only_step(py::handle step_list) {
    for (py::handle step : step_list) {
        py::object reason = node_only_reason(step);
        if (!reason.is_none()) return reason;
    }
    return py::bool_(false);
}

py::list get_duplicate_snippets(py::handle steps_list) {
    std::vector<std::pair<std::string, std::string>> paths;  // (path, snippet name), distinct paths in order
    py::list result;
    py::object key = step_param("SNIPPET_PATH");
    for (py::handle step : steps_list) {
        if (!py::object(step.attr("step_type")).equal(step_type("RUN_CODE")) || !step.attr("step_params").contains(key)) continue;
        py::object path_value = step.attr("step_params")[key];
        const std::string path = py::str(path_value).cast<std::string>();
        const std::string name = snippet_name(path_value);
        if (std::none_of(paths.begin(), paths.end(), [&](const auto& p) { return p.first == path; }))
            paths.emplace_back(path, name);
        // The same name under another path is a clash: "/a/clean.py" and "/b/clean.py" report
        // "clean" once, while one path used twice reports nothing.
        for (const auto& [seen_path, seen_name] : paths)
            if (seen_name == name && seen_path != path && !result.contains(py::str(name))) result.append(py::str(name));
    }
    return result;
}

py::tuple analyze_node_sync_steps(py::handle current_steps_list, py::handle new_steps_list) {
    // Comes before the comparison below; reading will_run_on_node may already have set run_on_node
    // on new steps, and vars then sees that value.
    py::object any_node_only = has_node_only_step(new_steps_list);
    py::object vars = py::module_::import("builtins").attr("vars");
    const std::size_t current_len = py::len(current_steps_list), new_len = py::len(new_steps_list);
    // A shorter list always means a rerun. It also keeps the loop below within the new list, since
    // the loop runs only if new_len is at least current_len.
    bool rerun = new_len < current_len;
    for (std::size_t i = 0; !rerun && i < current_len; ++i)
        rerun = !vars(current_steps_list[py::int_(i)]).equal(vars(new_steps_list[py::int_(i)]));
    bool to_run = false;
    if (rerun) {
        // On a rerun the whole new list counts, so a node-only step anywhere in it is enough.
        to_run = py::bool_(any_node_only);
    } else {
        // The old steps are an unchanged prefix here, so only added ones count: with 2 old and 3
        // new steps, just index 2 is tested. The NODE_ prefix alone decides, not the other
        // reasons.
        for (std::size_t i = current_len; !to_run && i < new_len; ++i) to_run = is_node_type(new_steps_list[py::int_(i)]);
    }
    return py::make_tuple(any_node_only, py::bool_(to_run), py::bool_(rerun));
}

}  // namespace hlv::tableops
