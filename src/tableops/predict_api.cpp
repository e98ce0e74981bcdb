/*
 * Runs the prediction step: rows of a frame go out as CSV to a model's HTTP endpoint, and its CSV
 * answer comes back as columns beside the frame or, for a forecast, as rows beneath it. read_step
 * turns the recorded parameters into one Plan, which the blocks share unchanged. Blocks are posted
 * one after another and their answers stacked in the same order, because position alone ties a
 * prediction to its row; the row counts are therefore checked per block and again at the end. A
 * forecast posts no rows, its horizon travelling in the query. A block that still fails after its
 * retries ends the whole step with an error.
 */
#include "tableops/predict_api.hpp"

#include "common/csv_numbers.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "tableops/formula_eval.hpp"
#include "tableops/runner.hpp"

namespace hlv::tableops {

namespace {

// The host name of the local desktop Kubernetes deployment, as the run
// context knows it; it only selects the note of a 404 failure.
constexpr const char* local_deployment_host = "localhost";

py::object core_def(const char* name) { return hlv::import_attr("halvoracore.core_types", "CoreDef").attr(name); }
// The class itself, not an instance: logger, _compress_df and _decompress_df are taken straight
// from it.
py::object runner() { return hlv::import_attr("halvoracore.tableops", "TableopsC"); }
std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// Appends one query parameter, its value percent-encoded; "&" once the
// address already carries a query.
void add_query(std::string& url, const char* key, py::handle value) {
    // An empty `safe` makes quote encode "/" too, which it leaves alone by default: "a/b" becomes
    // "a%2Fb".
    py::object quoted = hlv::import_attr("urllib.parse", "quote")(py::str(value), py::arg("safe") = "");
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string(key) + "=" + text(quoted);
}

// What one HTTP call needs besides its body. The url already holds its query once read_step
// returns.
struct Request {
    std::string url;
    py::object token;
    py::object algo;  // None: no compression
    py::object proxies, verify;
    // Set by the mere presence of a forecast horizon; then no body is sent, and the answer holds
    // new rows instead of one per row sent.
    bool time_series = false;
};

// The compression name serves both as the file suffix and as the content encoding, so it must be
// the one the body was compressed with: "gzip" gives data.csv.gzip.
py::dict headers(const Request& r) {
    py::dict h;
    h["authorization"] = py::str("Bearer ") + py::str(r.token);
    h["content-type"] = "text/csv";
    h["content-disposition"] = r.algo.is_none() ? "attachment; filename=data.csv"
                                                : "attachment; filename=data.csv." + text(r.algo);
    if (!r.algo.is_none()) h["content-encoding"] = r.algo;
    return h;
}

// A header value requests refuses is quoted in its error text; refuse it
// first, in words that leave the token out.  Behind "Bearer " only a line
// break can make the value one that requests refuses.
void check_token(py::handle token) {
    if (text(token).find_first_of("\r\n") != std::string::npos)
        throw py::value_error("PREDICT_API_TOKEN holds characters that an HTTP header cannot carry");
}

// The headers are built again here so that the values masked in the reply are the very ones that
// were sent.
[[noreturn]] void raise_status(const Request& r, py::handle reply) {
    const long status = reply.attr("status_code").cast<long>();
    std::string note;
    if (status == 404 && r.url.find(local_deployment_host) != std::string::npos)
        note = std::string("\n\nIMPORTANT NOTE: For local desktop k8s deployments, only one model per model deployment "
                           "works. To test multiple models, please predict using offline files on your computer OR use "
                           "an external DNS with an internet IP address other than 127.0.0.1 (or ") +
               local_deployment_host + ")\n\n";
    // A host that echoes the request would show the token: masked before the
    // cut, so no part of it is left at the edge.
    py::object shown = hlv::mask_secrets(reply.attr("text"), hlv::header_secrets(headers(r)));
    py::object reply_text = shown[py::slice(0, 1000, 1)];
    hlv::raise(PyExc_ConnectionError,
               "Could not predict using API. Status: " + std::to_string(status) + " " + note + " " + text(reply_text));
}

// The reply body of one block, after at most RETRY_API_FAILURE attempts.
py::object post_block(py::handle post, const Request& r, py::handle body) {
    const long limit = core_def("RETRY_API_FAILURE").cast<long>();
    py::object timeout = core_def("PREDICT_API_REQUEST_TIMEOUT_SEC");
    // With a limit of 3, a third bad status or exception ends the loop. Both kinds of failure
    // share the one counter, and the next attempt follows without a pause.
    for (long tries = 0; tries < limit;) {
        try {
            py::object reply = post(r.url, py::arg("data") = body, py::arg("headers") = headers(r),
                                                    py::arg("proxies") = r.proxies, py::arg("verify") = r.verify,
                                                    py::arg("timeout") = timeout);
            if (reply.attr("status_code").cast<long>() == 200) {
                py::object content = reply.attr("content");
                // Decompression sits inside the try, so a body that cannot be unpacked costs an
                // attempt and is posted for again.
                return r.algo.is_none() ? content : runner().attr("_decompress_df")(r.algo, content);
            }
            if (++tries >= limit) raise_status(r, reply);
        } catch (py::error_already_set& e) {
            // Exceptions outside Python's Exception, such as KeyboardInterrupt, leave at once
            // instead of being retried. The error for a last bad status is not retried either,
            // since tries has reached the limit by then.
            if (!e.matches(PyExc_Exception) || ++tries >= limit) throw;
        }
    }
    // Reached only when the limit is below 1 and nothing was posted.
    return py::none();
}

// Blocks of consecutive rows as NumPy's array_split cuts them.
std::vector<py::object> split_rows(py::handle df, long long rows, long long parts) {
    std::vector<py::object> blocks;
    long long start = 0;
    for (long long i = 0; i < parts; ++i) {
        // The first rows % parts blocks take one row more: 10 rows in 3 parts give sizes 4, 3, 3,
        // cut at 0, 4, 7 and 10. The blocks cover all rows without overlap, which the final row
        // count check relies on.
        const long long size = rows / parts + (i < rows % parts ? 1 : 0);
        blocks.push_back(df.attr("iloc")[py::slice(start, start + size, 1)]);
        start += size;
    }
    return blocks;
}

// The step's parameters after defaults and checks. column_list holds the columns to send, the
// ground-truth column included; model_names maps them to the model's own names, or is None for no
// renaming.
struct Plan {
    Request request;
    py::list column_list;
    py::object new_column_name, model_names;
    long long split_count = 1;
};

Plan read_step(py::handle df, py::handle step) {
    Plan p;
    Request& r = p.request;
    py::object settings = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
    py::tuple conn = settings.attr("get_requests_proxy_settings")();
    r.proxies = conn[0];
    r.verify = conn[1];
    py::object params = step.attr("step_params");
    py::object key = hlv::import_attr("halvoracore.steps", "StepParam");
    auto has = [&](const char* k) { return params.contains(key.attr(k)); };
    auto get = [&](const char* k) -> py::object { return params[key.attr(k)]; };
    auto get_or_none = [&](const char* k) { return has(k) ? get(k) : py::none(); };
    r.url = text(get("PREDICT_API_URL"));
    r.time_series = has("MODEL_FORECAST_HORIZON");
    if (r.time_series) add_query(r.url, "fh", get("MODEL_FORECAST_HORIZON"));
    hlv::check(has("PREDICT_API_TOKEN"), "PREDICT_API_TOKEN must be provided");
    r.token = get("PREDICT_API_TOKEN");
    check_token(r.token);
    py::object batch_size = has("PREDICT_API_BATCH_SIZE") ? get("PREDICT_API_BATCH_SIZE")
                                                          : core_def("PREDICT_API_DEFAULT_BATCH_SIZE");
    py::object listed = get_or_none("COLUMN_LIST");
    // column_list makes a one-item list of a lone name. It is called only for a recorded value,
    // and an absent or empty list falls back to the frame's columns below.
    if (!listed.is_none()) listed = column_list(df, step, "COLUMN_LIST");
    // A new list of the run's own: py::list of a list would be that very list,
    // and the ground-truth column appended below would grow the recorded step.
    py::object source = py::bool_(listed) ? listed : df.attr("columns");
    p.column_list = py::reinterpret_steal<py::list>(PySequence_List(source.ptr()));
    if (!p.column_list) throw py::error_already_set();
    if (has("PREDICT_API_GROUND_TRUTH_COL")) {
        py::object truth = get("PREDICT_API_GROUND_TRUTH_COL");
        add_query(r.url, "ground_truth_column", truth);
        p.column_list.append(truth);
    }
    p.new_column_name = get_or_none("NEW_COLUMN_NAME");
    py::object model_columns = get_or_none("MODEL_COLUMN_LIST");
    p.model_names = py::none();
    if (py::bool_(model_columns)) {
        // Names pair by position, after the ground-truth column was appended: columns a and b with
        // truth y need three model names, the last for y.
        hlv::check(py::len(model_columns) == py::len(p.column_list), "");
        py::dict names;
        for (std::size_t i = 0; i < py::len(p.column_list); ++i) names[p.column_list[i]] = model_columns[py::int_(i)];
        p.model_names = names;
    }
    py::object rows = df.attr("shape")[py::int_(0)];
    py::object quotient = py::reinterpret_steal<py::object>(PyNumber_TrueDivide(rows.ptr(), batch_size.ptr()));
    if (!quotient) throw py::error_already_set();
    // The quotient is cut to a whole number, so a block can exceed the batch size: 2500 rows at
    // 1000 make 2 blocks of 1250. 400 rows give 0, raised to 1.
    p.split_count = std::max<long long>(1, py::int_(quotient).cast<long long>());
    r.algo = get_or_none("COMPRESSION_ALGO");
    if (has("COMPRESSION_ALGO"))
        hlv::check(core_def("PREDICT_API_COMPRESSION_ALGOS").contains(r.algo),
                   text(r.algo) + " compression algorithm is not supported");
    return p;
}

// Without a new column name the model's own headings stay.
void rename_prediction(const Plan& p, py::object& prediction) {
    if (p.new_column_name.is_none()) return;
    py::list names(prediction.attr("columns"));
    const std::size_t n = py::len(names);
    if (p.request.time_series) {
        // The forecast's dates take the name of the date column sent, so that the later concat by
        // rows puts them under the frame's own dates.
        if (n > 0) names[0] = p.column_list[0];
        if (n > 1) names[1] = p.new_column_name;
    } else {
        if (n > 0) names[0] = p.new_column_name;
        // Only an answer of exactly two columns is read as prediction and score: "p" gives "p" and
        // "p_score". With three, just the first is renamed.
        if (n == 2) names[1] = py::str(p.new_column_name) + py::str("_score");
    }
    prediction.attr("columns") = names;
}

// The model's CSV answer, every number as it wrote it.
py::object read_prediction(const py::object& reply) {
    CsvSource source;
    // The source is given a pointer into the bytes object's own buffer, so `reply` has to stay
    // referenced until the read is over.
    if (PyBytes_Check(reply.ptr()))
        add_memory_text(source, PyBytes_AS_STRING(reply.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(reply.ptr())));
    return read_numbers_as_written(py::dict(), [&](const py::dict& chosen) {
        return import_attr("pandas", "read_csv")(import_attr("io", "BytesIO")(reply), **chosen);
    }, source);
}

py::object predict_block(py::handle post, const Plan& p, py::handle df, py::object chunk) {
    const Request& r = p.request;
    // Selecting is skipped when the list matches the frame's columns in names and order.
    if (!p.column_list.equal(py::list(df.attr("columns")))) chunk = chunk[p.column_list];
    if (!p.model_names.is_none()) chunk = chunk.attr("rename")(py::arg("columns") = p.model_names);
    py::object body = py::none();
    if (!r.time_series) {
        body = chunk.attr("to_csv")(py::arg("index") = false).attr("encode")("utf-8");
        if (!r.algo.is_none()) body = runner().attr("_compress_df")(r.algo, body);
    }
    py::object reply = post_block(post, r, body);
    if (reply.is_none()) return reply;
    py::object prediction = read_prediction(reply);
    // A forecast's length follows the horizon, so only row predictions are compared with what was
    // sent.
    if (!r.time_series)
        hlv::check(py::len(prediction) == py::len(chunk),
                   "Data chunk sent for prediction, and prediction result row count must be the same");
    rename_prediction(p, prediction);
    return prediction;
}

std::string head_text(py::handle frame) { return text(frame.attr("head")()); }

// The forecast's first column as date-times; a period "a/b" gives b.
void parse_forecast_dates(py::handle logger, py::object& forecast) {
    py::object first = forecast.attr("columns")[py::int_(0)];
    try {
        assign_column(forecast, first, forecast[first].attr("astype")(py::module_::import("builtins").attr("str")));
    } catch (py::error_already_set& e) {
        // A failed conversion to text is ignored and the column goes on as it came; errors outside
        // Exception still pass through.
        if (!e.matches(PyExc_Exception)) throw;
    }
    py::object column = forecast[first];
    if (py::bool_(column.attr("str").attr("contains")("/", py::arg("regex") = false).attr("any")())) {
        // One "/" anywhere sends the whole column through the split, so a row without it becomes
        // missing and then NaT.
        assign_column(forecast, first, column.attr("str").attr("split")("/").attr("str")[py::int_(1)]);
        logger.attr("debug")("Predicted date column has '/'. Prediction might be a period, taking second part. "
                             "Updated prediction\n:" + head_text(forecast));
    }
    assign_column(forecast, first, py::module_::import("pandas").attr("to_datetime")(forecast[first]));
}

}  // namespace

py::object step_predict_with_api(py::handle df, py::handle step) {
    py::module_ pd = py::module_::import("pandas");
    py::object logger = runner().attr("logger");
    Plan p = read_step(df, step);
    const long long rows = df.attr("shape")[py::int_(0)].cast<long long>();
    // A forecast is a single request, whatever the batch size.
    std::vector<py::object> blocks = p.request.time_series || p.split_count <= 1
                                         ? std::vector<py::object>{py::reinterpret_borrow<py::object>(df)}
                                         : split_rows(df, rows, p.split_count);
    py::object post = hlv::import_attr("requests", "post");
    py::object final_prediction = py::none();
    for (const py::object& block : blocks) {
        py::object prediction = predict_block(post, p, df, block);
        if (prediction.is_none()) continue;
        final_prediction = final_prediction.is_none()
                               ? prediction.attr("copy")()
                               : pd.attr("concat")(py::make_tuple(final_prediction, prediction),
                                                   py::arg("ignore_index") = true);
    }
    // No block gave an answer: the frame goes back as it came, with a warning.
    if (final_prediction.is_none()) {
        logger.attr("warning")("Prediction result is none");
        return py::reinterpret_borrow<py::object>(df);
    }
    logger.attr("debug")("Prediction head: " + head_text(final_prediction));
    int axis = 1;
    if (p.request.time_series) {
        const std::size_t n = py::len(p.column_list);
        hlv::check(n <= 1, "Time series forecasting prediction only uses date (1) column. " + std::to_string(n) +
                               " columns were provided.");
        parse_forecast_dates(logger, final_prediction);
        axis = 0;
    } else {
        hlv::check(py::len(final_prediction) == static_cast<std::size_t>(rows),
                   "Data sent for prediction, and prediction result row count must be the same");
    }
    logger.attr("debug")("Prediction ready to concat: " + head_text(final_prediction));
    // Concat along axis 1 pairs rows by label. Both sides must therefore be numbered 0 to n-1;
    // labels such as 5, 9 would otherwise meet predictions 0, 1 and yield four half-empty rows.
    // The frame's own labels are not kept in the result.
    py::object base = df.attr("reset_index")(py::arg("drop") = true);
    py::object joined = pd.attr("concat")(py::make_tuple(base, final_prediction), py::arg("axis") = axis);
    return joined.attr("reset_index")(py::arg("drop") = true);
}

}  // namespace hlv::tableops
