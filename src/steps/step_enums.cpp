/*
 * Builds the StepType and StepParam string enums from two lists of names. Both go through
 * make_vocabulary, which creates the class and then adds the lookup and the text form; StepType
 * also gets is_load_step. Rules and descriptions match on the same names as plain literals, and
 * nothing ties those to these lists at compile time. A new step type therefore needs a rule, or
 * validation raises AttributeError, and a description, or users see "Unknown step type".
 */
#include "steps/step_enums.hpp"

namespace hlv::steps {

namespace {

// Member order is stored and wire format: append only.
const std::vector<std::string> step_type_names = {
    "LOAD", "SAVE", "JOIN", "DELETE_COLUMNS", "RENAME_COLUMN", "RENAME_COLUMNS", "CHANGE_COLUMN_TYPE",
    "RUN_FILTER", "RUN_FORMULA", "ONE_HOT", "CATEGORICAL_MAP", "SPLIT_COLUMN", "HANDLE_MISSING",
    "UPDATE_VALUES", "RUN_CODE", "SORT", "GROUP_BY", "TIME_SAMPLE", "PREDICT_API", "RUN_SQL",
    "NODE_HANDLE_MISSING_INFER", "NODE_PREDICT", "NODE_MODEL_BUILD", "NODE_RUN_SQL",
};

const std::vector<std::string> step_param_names = {
    "CONN_CONF", "CONN_CONF_FILE", "NODE_ENG_CONF", "COLUMN_NAME", "NEW_COLUMN_NAME", "COLUMN_LIST",
    "MODEL_COLUMN_LIST", "FROM_COLUMN_NAME", "TO_COLUMN_NAME", "COLUMNS_DICT", "COLUMN_TYPE",
    "FILTER_EXPRESSION", "FORMULA_EXPRESSION", "FORMULA_RETURN_TYPE", "COLUMN_PREFIX", "COLUMN_SUFFIX",
    "SPLIT_USING", "NUMBER_OF_SPLITS", "HANDLE_MISSING_TECHNIQUE", "HANDLE_MISSING_CUSTOM_VALUE", "OLD_VALUE",
    "NEW_VALUE", "CODE_BLOCK", "TABLE_NAME", "COMPRESSION_ALGO", "DF_DTYPE_DICT", "ASCENDING_LIST",
    "GROUP_BY_AGG_DICT", "SNIPPET_PATH", "SNIPPET_PARAMS", "TIME_SAMPLE_DATE_COL", "TIME_SAMPLE_SUMMARY_COL",
    "TIME_SAMPLE_AGG_METHOD", "TIME_SAMPLE_FREQUENCY", "PREDICT_API_URL", "PREDICT_API_TOKEN",
    "PREDICT_API_BATCH_SIZE", "PREDICT_API_MODEL_ID", "PREDICT_API_GROUND_TRUTH_COL", "LEFT_KEY_COLUMN_NAME",
    "RIGHT_SHEETDOC_UUID", "RIGHT_SHEETDOC_NAME", "RIGHT_KEY_COLUMN_NAME", "JOIN_TECHNIQUE",
    "JOIN_SUFFIX_FOR_OVERLAP", "JOIN_SUMMARY_COLUMN", "NODE_MODEL_MLFLOW_MODEL_URI", "MODEL_CONF",
    "MODEL_CONF_FILE", "MODEL_FORECAST_HORIZON", "MODEL_PROBLEM_TYPE",
};

py::object make_vocabulary(py::module_ m, const char* name, const std::vector<std::string>& names) {
    py::object cls = make_str_enum(std::move(m), name, names);
    // The additions work on an existing class, so it has to be created first.
    add_from_value(cls);
    add_upper_str(cls);
    return cls;
}

}  // namespace

py::object make_step_type(py::module_ m) {
    py::object cls = make_vocabulary(std::move(m), "StepType", step_type_names);
    add_static_method(cls, Fn("is_load_step").arg("step_type").returns("bool"), [](Args& a) -> py::object {
        // The argument is compared in text form, so None simply gives False instead of an error.
        return py::bool_(py::str(a[0]).equal(py::str("LOAD")));
    });
    return cls;
}

py::object make_step_param(py::module_ m) { return make_vocabulary(std::move(m), "StepParam", step_param_names); }

}  // namespace hlv::steps
