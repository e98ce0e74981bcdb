// The four typed calls: one exchange through the primitive, decoded into a
// response model, a result, a text or a data frame.  No error escapes them:
// a failed exchange becomes an error result with a fixed message.
#include "common/errors.hpp"
#include "common/held_lock.hpp"
#include "node_socket/client.hpp"
#include "node_socket/frame_reply.hpp"
#include "node_socket/reply_footer.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

[[noreturn]] void fail(const std::string& text) { raise(PyExc_ValueError, text); }

bool empty_body(py::handle body) { return body.is_none() || py::len(body) == 0; }

// pybind11's own conversion errors join the Python ones, so they too become results.
py::tuple exchange(Args& a, bool* carried_result = nullptr) {
    try {
        return api_primitive(a[0], a[1], truthy(a[2]), a[4], false, false, true, carried_result);
    } catch (py::builtin_exception& e) {
        e.set_error();
        throw py::error_already_set();
    }
}

std::string request_name(Args& a) { return text_of(a[1].attr("name")); }

// The error result of a caught failure: message by the call, details with the
// trace of the error being handled.
py::object error_result(py::error_already_set& e, const std::string& msg) {
    HandledException handled(e);
    py::dict kwargs;
    kwargs["error"] = py::bool_(true);
    kwargs["msg"] = py::str(msg);
    kwargs["details"] = import_attr("halvoracore.core_types", "Err").attr("get_ex_details")(e.value());
    return op_result_type()(**kwargs);
}

std::string error_text(py::error_already_set& e) { return text_of(e.value()); }

void finish(Args& a, py::handle op_result, bool log_result) {
    if (truthy(a[3])) a[0].attr("disconnect")();
    if (log_result) verbose_log_op_result(a[0], op_result);
}

py::object decode_response(Args& a, py::tuple reply) {
    py::object body = reply[0];
    py::object empty = import_attr("halvoracore.wire_base", "EmptyResponse");
    if (empty_body(body)) {
        py::dict kwargs;
        kwargs["op_result"] = reply[2];
        return empty(**kwargs);
    }
    if (!PyUnicode_Check(body.ptr())) fail("Expecting none or a string response object");
    py::object response_dict = json_loads(body);
    py::object meta = response_dict["meta"];
    if (!py::object(meta["meta_type"]).equal(py::str("Response"))) fail("Did not receive an HLV response json");
    std::string resp_name = text_of(meta["meta_name"]);
    if (resp_name.empty()) fail("Could not locate Response name");
    py::object response = a[0].attr("_create_response_obj")(resp_name, response_dict);
    if (!skips_logging(a[1]))
        debug(a[0], "Returning " + text_of(py::type::of(response).attr("__name__")));
    response.attr("op_result") = reply[2];
    return response;
}

py::object api_get_response(Args& a) {
    py::object response;
    try {
        response = decode_response(a, exchange(a));
    } catch (py::error_already_set& e) {
        py::dict kwargs;
        kwargs["op_result"] =
            error_result(e, "Could not run " + request_name(a) + " API to get response. Error: " + error_text(e));
        response = import_attr("halvoracore.wire_base", "EmptyResponse")(**kwargs);
    }
    finish(a, response.attr("op_result"), !skips_logging(a[1]));
    return response;
}

// A reply without a result is a success, except where the caller records the
// work as done on it: steps that are not known to have run must not join the
// worksheet's recorded steps.
bool needs_a_result(Args& a) { return request_name(a) == "RunSteps"; }

py::object api_get_op_result(Args& a) {
    py::object result;
    try {
        bool carried = false;
        result = exchange(a, &carried)[2];
        if (!carried && needs_a_result(a)) fail("The reply carries no result: it has no footer with OP_RESULT");
    } catch (py::error_already_set& e) {
        std::string type_name = text_of(e.type().attr("__name__"));
        result = error_result(e, "Could not run " + request_name(a) + " API (" + type_name + ")");
    }
    finish(a, result, true);
    return result;
}

py::object api_get_str(Args& a) {
    py::object text = py::none(), result;
    try {
        py::tuple reply = exchange(a);
        text = reply[0];
        result = reply[2];
    } catch (py::error_already_set& e) {
        result = error_result(e, "Could not run " + request_name(a) + " API to receive string. Error: " + error_text(e));
    }
    finish(a, result, true);
    return py::make_tuple(text, result);
}

// The frame reply's metadata record and the column types in it, checked
// for the shapes that are read.
py::object frame_dtypes(const py::object& df_meta) {
    if (!PyDict_Check(df_meta.ptr())) fail("The frame reply's DF_META is not a JSON object: " + entry_text(df_meta));
    if (!df_meta.contains("DF_DTYPE")) return py::none();
    py::object dtypes = df_meta["DF_DTYPE"];
    if (dtypes.is_none()) return dtypes;
    if (!PyDict_Check(dtypes.ptr()))
        fail("The frame reply's DF_DTYPE is not a map of column names to type names: " + entry_text(dtypes));
    for (auto [name, type] : py::reinterpret_borrow<py::dict>(dtypes))
        if (!PyUnicode_Check(type.ptr()))
            fail("The frame reply's DF_DTYPE gives column " + entry_text(name) + " the type " + entry_text(type) +
                 ", which is not a type name");
    return dtypes;
}

// Reads the CSV body with the non-date column types and the date columns of
// the metadata record; `df_meta` is set as soon as it is read.
py::object decode_df(py::tuple reply, py::object& df_meta) {
    py::object dtypes = py::none(), date_columns = py::none();
    py::object custom = reply[1];
    if (!custom.is_none() && !PyDict_Check(custom.ptr()))
        fail("The frame reply's CUSTOM_RESPONSE_DICT is not a JSON object: " + entry_text(custom));
    if (!custom.is_none() && custom.contains("DF_META")) {
        df_meta = custom["DF_META"];
        if (df_meta.is_none()) fail("");
        dtypes = frame_dtypes(df_meta);
        if (!dtypes.is_none()) {
            py::tuple split = import_attr("halvoracore.compute_engines", "DataFrameUtil").attr("split_dates")(dtypes);
            dtypes = split[0];
            date_columns = split[1];
        }
    }
    py::object body = reply[0];
    if (empty_body(body)) return py::none();
    if (!PyUnicode_Check(body.ptr())) fail("Expecting none, or a csv string response object");
    return read_frame_csv(body, dtypes, date_columns);
}

py::object api_get_df(Args& a) {
    py::object df = py::none(), df_meta = py::none(), result;
    try {
        py::tuple reply = exchange(a);
        df = decode_df(reply, df_meta);
        result = reply[2];
    } catch (py::error_already_set& e) {
        result = error_result(e, "Could not run " + request_name(a) + " API to receive df. Error: " + error_text(e));
    }
    finish(a, result, true);
    return py::make_tuple(df, df_meta, result);
}

Fn typed_call(const char* name, const char* returns) {
    return std::move(Fn(name)
                         .arg("self")
                         .arg("request", "HLVRequest")
                         .arg("reconnect", py::bool_(true), "bool")
                         .arg("auto_shutdown", py::bool_(true), "bool")
                         .arg("compress", py::none(), "Optional[bool]")
                         .returns(returns));
}

// The whole call, from connect to the disconnect of `finish`, is one exchange.
Impl exclusive(py::object (*call)(Args&)) {
    return [call](Args& a) {
        HeldLock held(a[0].attr("exchange_lock"));
        return call(a);
    };
}

}  // namespace

void bind_typed_calls(ClassBuilder& c) {
    c.method(typed_call("api_get_response", "HLVResponse"), exclusive(api_get_response));
    c.method(typed_call("api_get_op_result", "OPResult"), exclusive(api_get_op_result));
    c.method(typed_call("api_get_str", "Tuple[Optional[str], OPResult]"), exclusive(api_get_str));
    c.method(typed_call("api_get_df", "Tuple[Optional[pd.DataFrame], Optional[dict], OPResult]"), exclusive(api_get_df));
}

}  // namespace hlv::node_socket
