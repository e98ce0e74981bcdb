// Joins with a second connection and predictions, through a deployed model's
// API or a model the worker loads itself.
#include "process_api/process.hpp"

namespace hlv::process_api {

// Builds the join and prediction steps, whose arguments need checking, reordering or leaving out
// before they are sent through the handle's run_step. A join raises on an unusable connection
// before any step exists. A prediction through an API first settles its URL and token, and reports
// a missing one in the log, returning None without running a step. The offline variant passes on
// the arguments that are not None.
py::object join(Args& a) {
    py::object conn = a[1];
    if (!truthy(conn)) raise(PyExc_ValueError, "Right conn_conf to join must be provided");
    conn = json_value(conn);
    if (!is_dict(conn)) raise(PyExc_ValueError, "Wrong conn_conf. Please provide a dict, json string or path to a json file");
    py::dict params;
    params[param_key("CONN_CONF")] = package_attr("wire_base", "ConnConfFactory").attr("create_or_get")(conn);
    const char* keys[] = {"RIGHT_SHEETDOC_NAME", "LEFT_KEY_COLUMN_NAME", "RIGHT_KEY_COLUMN_NAME",
                          "JOIN_TECHNIQUE",      "JOIN_SUFFIX_FOR_OVERLAP", "JOIN_SUMMARY_COLUMN"};
    // Pairs with keys by position, as the argument order differs from the step's: the right
    // worksheet name comes from a[4], then the left key from a[2]. All six are sent, None
    // included.
    const std::size_t slots[] = {4, 2, 3, 5, 6, 7};
    for (std::size_t i = 0; i < 6; ++i) params[param_key(keys[i])] = a[slots[i]];
    a[0].attr("run_step")(make_step("JOIN", params));
    return py::none();
}

py::object predict(Args& a) {
    py::object self = a[0], url = a[1], token = a[2];
    if (!truthy(url)) {
        log(self, "error", py::str("Please enter api_url."));
        return py::none();
    }
    // Only the URL is passed, so the method's own default decides for_upload.
    if (!truthy(token)) token = self.attr("get_model_api_session_token")(**kw({{"api_url", url}}));
    if (!truthy(token)) {
        log(self, "error", py::str("No model API session token obtained, please try again or request a regular model API token"));
        return py::none();
    }
    py::dict params;
    params[param_key("PREDICT_API_URL")] = url;
    params[param_key("PREDICT_API_TOKEN")] = token;
    const char* given_keys[] = {"COLUMN_LIST", "NEW_COLUMN_NAME", "PREDICT_API_GROUND_TRUTH_COL", "PREDICT_API_MODEL_ID",
                                "PREDICT_API_BATCH_SIZE"};
    // Drops empty values as well as None: a batch size of 0 in a[7] sends no
    // PREDICT_API_BATCH_SIZE at all.
    for (std::size_t i = 0; i < 5; ++i)
        if (truthy(a[i + 3])) params[param_key(given_keys[i])] = a[i + 3];
    // Tested against None only, so an empty text is still sent.
    if (!a[8].is_none()) params[param_key("COMPRESSION_ALGO")] = a[8];
    self.attr("run_step")(make_step("PREDICT_API", params));
    return py::none();
}

py::object predict_with_offline_model(Args& a) {
    const char* keys[] = {"COLUMN_LIST",     "NEW_COLUMN_NAME", "MODEL_FORECAST_HORIZON", "NODE_MODEL_MLFLOW_MODEL_URI",
                          "MODEL_CONF_FILE", "MODEL_CONF",      "MODEL_PROBLEM_TYPE"};
    py::dict params;
    // Unlike in predict, just None is left out: a forecast horizon of 0 in a[3] does reach the
    // step.
    for (std::size_t i = 0; i < 7; ++i)
        if (!a[i + 1].is_none()) params[param_key(keys[i])] = a[i + 1];
    a[0].attr("run_step")(make_step("NODE_PREDICT", params));
    return py::none();
}

}  // namespace hlv::process_api
