// The custom-code step: the user's code (or a snippet) wrapped into one
// generated function, executed in this module's namespace, and its result
// made a data frame.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/runner.hpp"

namespace hlv::tableops {

namespace {

// Strips from each line the leading whitespace of the first non-blank line, so a block pasted with
// a common indent compiles at top level. With a first statement indented by four spaces, a line
// indented by eight keeps four. Text whose first statement is already at column zero, or that
// holds no statement, comes back as the same object.
py::object remove_indents(const py::object& code) {
    py::list new_code;
    py::object indent = py::str("");
    bool found_first_statement = false;
    for (py::handle line_handle : code.attr("splitlines")()) {
        py::object line = py::reinterpret_borrow<py::object>(line_handle);
        if (!found_first_statement && py::len(line) > 0 && py::len(line.attr("strip")()) > 0) {
            Py_ssize_t stripped = py::len(line.attr("lstrip")());
            // No indent to remove: leaving here keeps indent empty, so the lines gathered so far
            // are dropped and the input is returned as it came.
            if (stripped == static_cast<Py_ssize_t>(py::len(line))) break;
            // The indent is what lstrip took off: "    x = 1" has 9 characters and 5 after
            // stripping, so the slice keeps the first 4, be they spaces or tabs.
            indent = line[py::slice(0, static_cast<Py_ssize_t>(py::len(line)) - stripped, 1)];
            found_first_statement = true;
        }
        // The count of 1 removes one level only, so nested blocks keep their depth relative to the
        // first statement.
        if (py::len(indent) > 0) line = line.attr("replace")(indent, "", 1);
        new_code.append(line + py::str("\n"));
    }
    return py::len(indent) == 0 ? code : py::object(py::str("").attr("join")(new_code));
}

py::object decoded(const py::object& b64) {
    return py::module_::import("base64").attr("b64decode")(py::str(b64)).attr("decode")("utf-8");
}

// The step type is checked before CODE_BLOCK is read. The parameter holds base64 of UTF-8 source,
// and a decoding error reaches the caller as the Python exception it is.
py::object get_custom_code_block(py::handle step) {
    check(step.attr("step_type").equal(glbl("StepType").attr("RUN_CODE")), "");
    return remove_indents(decoded(param(step, "CODE_BLOCK")));
}

// Returns false for KeyboardInterrupt, SystemExit and others outside Exception, which the caller
// must then rethrow; otherwise prints the message and lets the caller go on with the value it had.
bool report_failure(py::error_already_set& e, const char* what) {
    if (!e.matches(PyExc_Exception)) return false;
    print_err(std::string(what) + py::str(e.value()).cast<std::string>());
    return true;
}

// A frame's index that carries a name of its own (the keys of a group-by or
// a pivot) is data; one that repeats a column's name is not.
bool keeps_named_index(py::handle result, bool converted_from_series) {
    // A converted series needs no test here, since exec_code already keeps its index by resetting
    // with drop set to false.
    if (converted_from_series) return false;
    py::object name = result.attr("index").attr("name");
    return !name.is_none() && !result.attr("columns").contains(name);
}

// A value that is not a data frame becomes a pandas frame with the column
// "result"; a sequence or series keeps its index as a column.
py::object exec_code(py::handle df, const py::object& code_block, const py::object& primary_function_name) {
    // The wrapper that run_code builds starts at column zero and passes unchanged; this matters
    // for code handed straight to _exec_code.
    py::object code = remove_indents(code_block);
    py::module_ pd = py::module_::import("pandas");
    // This option belongs to pandas as a whole, so it stays off for the process after the step
    // ends.
    pd.attr("set_option")("mode.chained_assignment", py::none());
    py::list registry;
    // The appended last line puts the function object in the registry, which is how C++ gets hold
    // of it after exec.
    code = code + py::str("\n\n__func_registry.append(") + py::str(primary_function_name) + py::str(")");
    py::dict locals;
    locals["__func_registry"] = registry;
    // With separate locals, top-level definitions land in that dict and leave the module's
    // namespace alone, while function bodies still look up their globals in the module.
    py::module_::import("builtins").attr("exec")(code, module_namespace(), locals);
    if (py::len(registry) != 1)
        raise(PyExc_SystemError, "Could not register function " + py::str(primary_function_name).cast<std::string>() +
                                     "(). Please try again");
    py::object result = registry[0](df);
    bool converted_from_series = false;
    try {
        // The type is judged by its lowercased name. A pandas DataFrame or Series is recognised,
        // but a plain list is "<class 'list'>" and matches neither word, so [1, 2, 3] becomes one
        // row whose cell holds the whole list.
        std::string type_text = py::str(py::type::of(result)).attr("lower")().cast<std::string>();
        if (type_text.find("dataframe") == std::string::npos) {
            py::dict columns;
            converted_from_series = type_text.find("sequence") != std::string::npos || type_text.find("series") != std::string::npos;
            if (converted_from_series) {
                columns["result"] = result;
            } else {
                py::list single;
                single.append(result);
                columns["result"] = single;
            }
            result = pd.attr("DataFrame")(columns);
        }
    } catch (py::error_already_set& e) {
        if (!report_failure(e, "The result is not a dataframe and could not turn it into one ")) throw;
    }
    try {
        // Named or multi-level index keys become columns. Any other frame is renumbered and its
        // old labels dropped, so rows 3 and 7 left by a filter become 0 and 1.
        if (py::isinstance(result.attr("index"), pd.attr("MultiIndex")) || keeps_named_index(result, converted_from_series))
            result = result.attr("reset_index")();
        else
            result = result.attr("reset_index")(py::arg("drop") = !converted_from_series);
    } catch (py::error_already_set& e) {
        if (!report_failure(e, "Could not reset index. ")) throw;
    }
    return result;
}

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// The call of a snippet's function with the step's parameter values.
std::pair<py::object, py::object> snippet_call(py::handle step, const py::object& code_block) {
    py::object helper = import_attr("halvoracore.snippet_kit", "SnippetHelper");
    py::object meta = helper.attr("get_snippet_meta")(py::arg("snippet_path") = param(step, "SNIPPET_PATH"),
                                                     py::arg("code_block") = code_block);
    py::object name = meta.attr("primary_function_name");
    // Python accepts a comma after the last argument, so the generated call stays valid whether or
    // not parameter lines follow the frame.
    py::object assigner = helper.attr("get_snippet_params_assigner")(
        py::arg("params_dict") = param(step, "SNIPPET_PARAMS"), py::arg("snippet_meta") = meta,
        py::arg("indent_count") = 4, py::arg("space_around_equals") = false, py::arg("add_comma_to_end") = true);
    return {name, py::str("__wrap_df = ") + py::str(name) + py::str("(\n    __wrap_df,\n") + assigner + py::str(")")};
}

// The call of the last function of plain code, which must take `df` alone.
std::pair<py::object, py::object> plain_call(const py::object& code_block) {
    py::object last = glbl("CodeMetaUtil").attr("get_last_function")(code_block);
    py::object name = last.attr("name");
    py::object params = last.attr("args").attr("args");
    std::string head = "The last function in your code " + text(name) + "() must take ";
    // Parameters with defaults count too: def f(df, n=3) is refused as taking 2.
    if (py::len(params) != 1)
        raise(PyExc_AttributeError, head + "only one parameter named df. It takes " + std::to_string(py::len(params)) +
                                        " parameters. E.g. def my_operation(df): ...");
    py::object arg_name = params[py::int_(0)].attr("arg");
    // The name is required even though the generated call passes the frame by position, so def
    // f(data) is refused.
    if (!arg_name.equal(py::str("df")))
        raise(PyExc_AttributeError, head + "a param named df. Current param name is " + text(arg_name) +
                                        ". E.g. def my_operation(df): ...");
    return {name, py::str("__wrap_df = ") + py::str(name) + py::str("(__wrap_df)\n")};
}

// Nests the user's whole block in one function and ends it with the call. For def clean(df) the
// text is def __wrap_clean(__wrap_df), the indented block, __wrap_df = clean(__wrap_df) and the
// return. Nesting makes the block's helpers and imports locals of the wrapper, which its functions
// reach as closures; run at top level by exec_code, they would sit in the locals dict, where
// function bodies do not look.
py::object run_code(Args& a) {
    bool is_snippet = has_param(a[1], "SNIPPET_PATH");
    py::object code_block = get_custom_code_block(a[1]);
    auto [name, call] = is_snippet ? snippet_call(a[1], code_block) : plain_call(code_block);
    py::object combined = code_block + py::str("\n\n") + call;
    py::object wrapped = py::str("def __wrap_") + py::str(name) + py::str("(__wrap_df):\n");
    for (py::handle piece : combined.attr("split")("\n"))
        wrapped = wrapped + py::str("    ") + py::reinterpret_borrow<py::object>(piece) + py::str("\n");
    wrapped = wrapped + py::str("\n    return __wrap_df\n\n");
    // This name must match the def line built above, because exec_code registers the function by
    // it.
    return exec_code(a[0], wrapped, py::str("__wrap_") + py::str(name));
}

}  // namespace

void add_code_step(ClassBuilder& cls) {
    cls.static_method(Fn("remove_indents").arg("code", "str").returns("str"), [](Args& a) { return remove_indents(a[0]); });
    // The code block must define primary_function_name at its top level once dedented, and that
    // function is called with the frame alone.
    cls.static_method(Fn("_exec_code").arg("df", "AllEngineTypes").arg("code_block", "str").arg("primary_function_name", "str"),
                      [](Args& a) { return exec_code(a[0], a[1], a[2]); });
    cls.static_method(Fn("get_custom_code_block").arg("step", "Step"),
                      [](Args& a) { return get_custom_code_block(a[0]); });
    cls.static_method(runner_fn("_step_run_code"), run_code);
}

}  // namespace hlv::tableops
