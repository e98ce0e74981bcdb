/*
 * Turns a recorded step into one line of text for users. get_friendly_name calls describe, which
 * walks the descriptions table and passes the step's parameters to the first function whose type
 * name matches. Those functions read values through param and assemble the line with cat, and they
 * do little checking of their own: a missing key or an unsuitable value surfaces as a Python
 * error. get_friendly_name catches it, prints it and falls back to the step type's text. Wording
 * and the choice of parameters therefore sit in the small functions, error handling in one place.
 */
#include "steps/step_describe.hpp"

#include "common/pyutil.hpp"
#include "steps/step_record.hpp"

namespace hlv::steps {

namespace {

using namespace pybind11::literals;

// The conversion to py::object does the lookup here, so with a dict a missing key raises KeyError
// at once and ends the description.
py::object param(py::handle params, const char* key) { return params[py::str(key)]; }

// The text forms of the parts, joined with nothing between them.
py::str cat(std::initializer_list<py::object> parts) {
    // Each part is turned into text first, because str.join accepts only strings; a number 3
    // becomes "3" and None becomes "None".
    py::list texts;
    for (const py::object& part : parts) texts.append(py::str(part));
    return py::str(""_s.attr("join")(texts));
}

// The items of a list by position, in their text forms, joined by ", ".
py::str joined(py::handle items) {
    py::list texts;
    const py::ssize_t n = py::len(items);
    for (py::ssize_t i = 0; i < n; ++i) texts.append(py::str(items[py::int_(i)]));
    return py::str(", "_s.attr("join")(texts));
}

// Keeps a multi-line expression on one line: "a > 1\nand b < 2\n" becomes "a > 1 and b < 2".
py::str flattened(py::handle expression) {
    return py::str(py::str(expression).attr("replace")("\n", " ").attr("strip")());
}

// CODE_BLOCK holds base64 of UTF-8 text; bytes that are not valid UTF-8 raise here, and the
// description is given up.
py::object decoded_code(py::handle params) {
    return import_attr("base64", "b64decode")(param(params, "CODE_BLOCK")).attr("decode")("utf-8");
}

// " for column(s): a, b" when a non-empty COLUMN_LIST is present.
py::str column_part(py::handle params) {
    if (!has_param(params, "COLUMN_LIST")) return ""_s;
    py::object columns = param(params, "COLUMN_LIST");
    // An empty list adds nothing, so the message then reads the same as with no COLUMN_LIST.
    return py::len(columns) > 0 ? cat({" for column(s): "_s, joined(columns)}) : ""_s;
}

py::str load(py::handle params) {
    if (!has_param(params, "CONN_CONF")) return cat({"Loading using conn file "_s, param(params, "CONN_CONF_FILE")});
    py::object conf = module_global("ConnConfFactory").attr("create_or_get")(param(params, "CONN_CONF"));
    return cat({"Loading "_s, conf.attr("friendly_long_desc")});
}

py::str save(py::handle params) {
    if (!has_param(params, "CONN_CONF")) return cat({"Saving using conn file "_s, param(params, "CONN_CONF_FILE")});
    return cat({"Saving "_s, param(params, "CONN_CONF").attr("friendly_long_desc")});
}

py::str join(py::handle params) {
    py::object left = param(params, "LEFT_KEY_COLUMN_NAME");
    py::object right = param(params, "RIGHT_KEY_COLUMN_NAME");
    py::object technique = param(params, "JOIN_TECHNIQUE");
    return cat({technique, " join "_s, left, " to "_s, right});
}

py::str delete_columns(py::handle params) {
    py::object columns = param(params, "COLUMN_LIST");
    // Singular for exactly one column; two columns "a" and "b" give "Delete columns a, b".
    return cat({py::len(columns) == 1 ? "Delete column "_s : "Delete columns "_s, joined(columns)});
}

py::str rename_column(py::handle params) {
    py::object from = param(params, "FROM_COLUMN_NAME");
    py::object to = param(params, "TO_COLUMN_NAME");
    return cat({"Rename column "_s, from, " to "_s, to});
}

py::str rename_columns(py::handle params) {
    py::object names = param(params, "COLUMNS_DICT");
    py::list pairs;
    // Iterating a dict yields its keys, the old names, so {"a": "x", "b": "y"} reads "Rename
    // columns a to x, b to y".
    for (py::handle old_name : names) pairs.append(cat({py::reinterpret_borrow<py::object>(old_name), " to "_s,
                                                        names[old_name]}));
    return cat({"Rename columns "_s, ", "_s.attr("join")(pairs)});
}

py::str change_column_type(py::handle params) {
    py::object column = param(params, "COLUMN_NAME");
    py::object type = param(params, "COLUMN_TYPE");
    return cat({"Change column "_s, column, " type to "_s, type});
}

py::str run_filter(py::handle params) { return cat({"Filter with: "_s, flattened(param(params, "FILTER_EXPRESSION"))}); }

py::str run_formula(py::handle params) {
    py::object column = param(params, "NEW_COLUMN_NAME");
    py::str text = cat({"Formula: "_s, column, "="_s, flattened(param(params, "FORMULA_EXPRESSION"))});
    if (!has_param(params, "FORMULA_RETURN_TYPE")) return text;
    py::object return_type = param(params, "FORMULA_RETURN_TYPE");
    // None has no length, so it is tested first and shown as "None"; an empty text is shown as
    // "auto".
    if (!return_type.is_none() && py::len(return_type) == 0) return_type = "auto"_s;
    return cat({text, " Return Type: "_s, return_type});
}

py::str one_hot(py::handle params) {
    py::object column = param(params, "COLUMN_NAME");
    py::object prefix = param(params, "COLUMN_PREFIX");
    return cat({"One Hot Encoding for "_s, column, " using prefix "_s, prefix});
}

py::str categorical_map(py::handle params) {
    py::object column = param(params, "COLUMN_NAME");
    py::object suffix = param(params, "COLUMN_SUFFIX");
    return cat({"Categorical Mapping for "_s, column, " using suffix "_s, suffix});
}

py::str split_column(py::handle params) {
    py::object column = param(params, "COLUMN_NAME");
    py::object separator = param(params, "SPLIT_USING");
    py::str text = cat({"Splitting column for "_s, column, " using '"_s, separator, "'"_s});
    if (!has_param(params, "NUMBER_OF_SPLITS")) return text;
    py::object splits = param(params, "NUMBER_OF_SPLITS");
    // The C API call reports failure as -1, separate from 0 and 1, and comparing text with an
    // integer fails this way. A count of 0 or more is shown; a count of -1 is left out.
    const int greater = PyObject_RichCompareBool(splits.ptr(), py::int_(-1).ptr(), Py_GT);
    if (greater < 0) throw py::error_already_set();
    return greater ? cat({text, " number of splits: "_s, splits}) : text;
}

py::str handle_missing(py::handle params) {
    py::str text = cat({"Handling missing values with technique: "_s, param(params, "HANDLE_MISSING_TECHNIQUE"),
                        column_part(params)});
    if (!has_param(params, "HANDLE_MISSING_CUSTOM_VALUE")) return text;
    // Taking the text form first lets a number be measured: a numeric 0 has no length, but its
    // text "0" does and is shown.
    py::str custom(param(params, "HANDLE_MISSING_CUSTOM_VALUE"));
    return py::len(custom) > 0 ? cat({text, " custom_value: "_s, custom}) : text;
}

py::str handle_missing_infer(py::handle params) {
    return cat({"Handling missing values using AI (infer)"_s, column_part(params)});
}

// The token never appears here.
py::str predict_api(py::handle params) {
    if (!has_param(params, "PREDICT_API_URL")) return "Predicting using API"_s;
    return cat({"Predicting using API"_s, " URL: "_s, param(params, "PREDICT_API_URL")});
}

py::str node_predict(py::handle params) {
    py::str text = "Predicting using AI/ML model "_s;
    if (has_param(params, "NODE_MODEL_MLFLOW_MODEL_URI")) text = cat({text, param(params, "NODE_MODEL_MLFLOW_MODEL_URI")});
    if (has_param(params, "MODEL_CONF_FILE")) text = cat({text, param(params, "MODEL_CONF_FILE")});
    return text;
}

py::str update_values(py::handle params) {
    py::object column = param(params, "COLUMN_NAME");
    py::object old_value = param(params, "OLD_VALUE");
    py::object new_value = param(params, "NEW_VALUE");
    return cat({"Update values "_s, column, " from value: "_s, old_value, " to value: "_s, new_value});
}

py::str run_code(py::handle params) {
    // A snippet is named after its path alone, so its code is not decoded on this branch.
    if (has_param(params, "SNIPPET_PATH")) {
        py::object path = param(params, "SNIPPET_PATH");
        py::object meta = import_attr("halvoracore.snippet_kit", "SnippetMeta");
        return cat({"Snippet: "_s, meta.attr("get_name_for_users")(meta.attr("get_file_name")(path))});
    }
    py::object code = decoded_code(params);
    py::object name = import_attr("halvoracore.util", "CodeMetaUtil").attr("get_last_function_name")(code);
    return cat({"Run custom code "_s, name, "()"_s});
}

// Long queries keep their first and last 15 characters.
py::str run_sql(py::handle params) {
    py::object sql = decoded_code(params);
    const py::ssize_t n = py::len(sql);
    py::object sample = sql;
    // Up to 30 characters the two pieces of 15 would meet or overlap, so the text stays whole. A
    // query of 40 characters keeps positions 0 to 14 and 25 to 39.
    if (n > 30) sample = cat({sql[py::slice(0, 15, 1)], " ... "_s, sql[py::slice(n - 15, n, 1)]});
    // Line breaks are removed after the cut, so they still count towards the 30 characters.
    return cat({"Run SQL Query ("_s, sample.attr("replace")("\n", ""), ")"_s});
}

py::str sort(py::handle params) {
    py::object columns = param(params, "COLUMN_LIST");
    py::object ascending = has_param(params, "ASCENDING_LIST") ? param(params, "ASCENDING_LIST") : py::list();
    // A missing or empty ASCENDING_LIST means that every column is shown as ascending.
    const bool all_ascending = py::len(ascending) == 0;
    py::list parts;
    const py::ssize_t n = py::len(columns);
    for (py::ssize_t i = 0; i < n; ++i) {
        // A list that is given must reach as far as the columns: with ["a", "b"] and [True] the
        // second lookup raises IndexError, and the user sees only the step type. With [1, 0] the
        // result is "Sort a Ascending, b Descending".
        const bool up = all_ascending || py::bool_(ascending[py::int_(i)]);
        parts.append(cat({columns[py::int_(i)], up ? " Ascending"_s : " Descending"_s}));
    }
    return cat({"Sort "_s, ", "_s.attr("join")(parts)});
}

py::str group_by(py::handle params) {
    py::object columns = param(params, "COLUMN_LIST");
    py::object aggregations = param(params, "GROUP_BY_AGG_DICT");
    // Both values are shown in Python's own notation, so a list of columns appears as ['a', 'b'],
    // not as a, b.
    return cat({"Group by "_s, columns, " and summarize using "_s, aggregations});
}

py::str time_sample(py::handle params) {
    py::object date_col = param(params, "TIME_SAMPLE_DATE_COL");
    py::object summary_col = param(params, "TIME_SAMPLE_SUMMARY_COL");
    py::object method = param(params, "TIME_SAMPLE_AGG_METHOD");
    py::object frequency = param(params, "TIME_SAMPLE_FREQUENCY");
    return cat({"Time interval for "_s, date_col, " summarizing "_s, summary_col, " wth "_s, method, " by "_s,
                frequency, " frequency"_s});
}

using Describe = py::str (*)(py::handle);

// In the order in which types are compared.
const std::pair<const char*, Describe> descriptions[] = {
    {"LOAD", load},
    {"SAVE", save},
    {"JOIN", join},
    {"DELETE_COLUMNS", delete_columns},
    {"RENAME_COLUMN", rename_column},
    {"RENAME_COLUMNS", rename_columns},
    {"CHANGE_COLUMN_TYPE", change_column_type},
    {"RUN_FILTER", run_filter},
    {"RUN_FORMULA", run_formula},
    {"ONE_HOT", one_hot},
    {"CATEGORICAL_MAP", categorical_map},
    {"SPLIT_COLUMN", split_column},
    {"HANDLE_MISSING", handle_missing},
    {"NODE_HANDLE_MISSING_INFER", handle_missing_infer},
    {"PREDICT_API", predict_api},
    {"NODE_PREDICT", node_predict},
    {"UPDATE_VALUES", update_values},
    {"RUN_CODE", run_code},
    {"RUN_SQL", run_sql},
    {"SORT", sort},
    {"GROUP_BY", group_by},
    {"TIME_SAMPLE", time_sample},
};

py::object describe(py::handle step) {
    // The first match ends the walk. NODE_MODEL_BUILD and NODE_RUN_SQL have no entry and reach the
    // unknown text below, which is returned, not raised.
    for (const auto& [step_type, text_of] : descriptions)
        if (py::str(step_type).equal(step.attr("step_type"))) return text_of(step.attr("step_params"));
    return "Unknown step type"_s;
}

}  // namespace

py::object get_friendly_name(py::handle step) {
    try {
        return describe(step);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through
        // instead of being turned into a description.
        if (!e.matches(PyExc_Exception)) throw;
        print_out(py::args(py::make_tuple("Could not get friendly name: "_s + py::str(e.value()))));
        return py::str(step.attr("step_type"));
    }
}

}  // namespace hlv::steps
