/*
 * Carries the helpers the node managers are built on. Names are looked up in the Python module on
 * each use, and results, deep copies and log calls are made from what is found there. Failures of
 * cloud calls are read through one error-record lookup, from which the code and the message are
 * taken. A scoped object puts a filter on three botocore loggers and takes it off again at its
 * end. The remaining functions build the signatures that the abstract declarations and their
 * overrides have in common.
 */
#include "compute_node/support.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::compute_node {

py::object global(const char* name) { return hlv::import_attr(module_name, name); }

py::object success_result() { return global("OPResult")(py::arg("success") = true); }

py::object error_result(py::handle msg, py::handle error_code) {
    return global("OPResult")(py::arg("error") = true, py::arg("msg") = msg, py::arg("error_code") = error_code);
}

py::object error_code(const char* member) { return global("OPResultErrorCode").attr(member); }

// Uses the name copy of the Python module, so that module has to keep the standard copy module
// among its globals.
py::object deep_copy(py::handle value) { return global("copy").attr("deepcopy")(value); }

bool truthy(py::handle value) {
    const int answer = PyObject_IsTrue(value.ptr());
    // PyObject_IsTrue gives -1 with a Python error set when __bool__ or __len__ raises. It must be
    // thrown here, or it would stay pending and surface in some later, unrelated call.
    if (answer < 0) throw py::error_already_set();
    return answer == 1;
}

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

void log(py::handle self, const char* level, const py::object& message, bool with_trace) {
    py::dict kw;
    if (with_trace) kw["exc_info"] = py::bool_(true);
    self.attr("logger").attr(level)(message, **kw);
}

py::list one(py::handle value) {
    py::list items;
    items.append(value);
    return items;
}

py::dict ec2_filter(const char* name, py::handle value) {
    py::dict f;
    f["Name"] = name;
    f["Values"] = one(value);
    return f;
}

py::object dns_address_of(py::handle instance) {
    constexpr std::size_t max_unusable_length = 4;
    py::str address(instance["PublicDnsName"]);
    // An empty public name has length 0 and a None turns into the text "None" of length 4, so both
    // fall back to the private name; from 5 characters on the public name is used. The private
    // name is returned without a length check.
    if (py::len(address) <= max_unusable_length) address = py::str(instance["PrivateDnsName"]);
    return address;
}

bool is_client_error(const py::error_already_set& e) {
    // Matches subclasses too, so the specific exceptions that botocore clients derive from
    // ClientError count as well.
    return e.matches(hlv::import_attr("botocore.exceptions", "ClientError"));
}

namespace {

// Checks each step, so an exception with no response, a response that is not a dict or one without
// an "Error" dict all give None. The two callers therefore have a single case to handle.
py::object error_record(const py::error_already_set& e) {
    py::object response = py::getattr(e.value(), "response", py::none());
    if (!py::isinstance<py::dict>(response) || !response.contains("Error")) return py::none();
    py::object record = response["Error"];
    return py::isinstance<py::dict>(record) ? record : py::none();
}

}  // namespace

py::object client_error_code(const py::error_already_set& e) {
    py::object record = error_record(e);
    if (record.is_none() || !record.contains("Code")) return py::none();
    return record["Code"];
}

py::object client_error_message(const py::error_already_set& e) {
    py::object record = error_record(e);
    if (!record.is_none() && record.contains("Message")) return record["Message"];
    return py::str(e.value());
}

namespace {

// A logger's filter sees the records logged through that very logger, not those passed up from its
// children, so each logger has to be named itself.
constexpr const char* kPayloadLoggers[] = {"botocore.endpoint", "botocore.auth", "botocore.parsers"};

// The line keeps its wording; each value put into it is left out.
py::object redact_payload(Args& a) {
    py::object record = a[0];
    py::object args = record.attr("args");
    // The number of values must stay the same, because logging later formats the message with
    // them: "Sent %s to %s" with two values becomes "Sent <not logged> to <not logged>".
    if (py::isinstance<py::tuple>(args) && py::len(args) > 0) {
        py::list hidden;
        for (std::size_t i = 0; i < py::len(args); ++i) hidden.append(py::str("<not logged>"));
        record.attr("args") = py::tuple(hidden);
    } else if (truthy(args)) {
        // Logging unpacks a single dict argument, so args need not be a tuple. The text is then
        // cut at its first percent sign: "Body: %(data)s end" becomes "Body: <not logged>". The
        // emptied args keep logging from formatting the shortened text.
        record.attr("msg") = py::object(py::str(record.attr("msg")).attr("split")("%")[py::int_(0)]) + py::str("<not logged>");
        record.attr("args") = py::tuple();
    }
    // True lets the record through; a false value would drop the line. The record was changed in
    // place, so every handler after this sees the replaced values.
    return py::bool_(true);
}

}  // namespace

SdkPayloadRedaction::SdkPayloadRedaction()
    : filter_(hlv::make_function(Fn("redact_sdk_payload").arg("record").module(module_name), redact_payload)) {
    py::object get = py::module_::import("logging").attr("getLogger");
    for (const char* name : kPayloadLoggers) {
        loggers_.push_back(get(name));
        // Logging accepts a plain callable as a filter. The same object is kept as a member
        // because removeFilter has to be given it again.
        loggers_.back().attr("addFilter")(filter_);
    }
}

SdkPayloadRedaction::~SdkPayloadRedaction() {
    // A destructor must not let an exception out, as that would end the process, so a Python error
    // is reported as unraisable instead.
    try {
        for (auto& logger : loggers_) logger.attr("removeFilter")(filter_);
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("removing the SDK payload log filter");
    }
}

Fn launch_node_fn() {
    return std::move(Fn("launch_node")
                         .arg("self")
                         .arg("instance_type_def", "CloudInstanceTypeDef")
                         .arg("instance_config", "CloudInstanceConfig")
                         .arg("auth", py::none(), "Optional[CloudAuth]")
                         .arg("username", py::none(), "Optional[str]")
                         .arg("dry_run", py::bool_(false))
                         .arg("wait_until_cloud_provider_ready", py::bool_(false))
                         .arg("auto_shut_down_minutes", py::none(), "Optional[int]")
                         .arg("additional_params", py::none(), "Optional[AdditionalParams]")
                         .returns("Tuple[Optional[CloudNode], OPResult]"));
}

// The first item may be None: refresh_node_list then keeps its stored list and passes on the
// second item.
Fn list_instances_fn() {
    return std::move(Fn("list_instances").arg("self").returns("Tuple[Optional[List[CloudNode]], OPResult]"));
}

Fn start_node_fn() {
    return std::move(Fn("start_node")
                         .arg("self")
                         .arg("instance_id", "str")
                         .arg("wait_until_cloud_provider_ready", py::bool_(false))
                         .arg("reboot", py::bool_(false)));
}

Fn stop_node_fn() { return std::move(Fn("stop_node").arg("self").arg("instance_id", "str")); }

Fn terminate_node_fn() {
    return std::move(Fn("terminate_node")
                         .arg("self")
                         .arg("instance_id", "str")
                         .arg("stop_reason", py::none(), "Optional[str]")
                         .returns("OPResult"));
}

Fn list_instance_templates_fn() {
    return std::move(Fn("list_instance_templates")
                         .arg("self")
                         .arg("is_public", py::bool_(true), "bool")
                         .returns("Tuple[List[InstanceTemplate], OPResult]"));
}

Fn list_instance_types_fn() {
    return std::move(Fn("list_instance_types").arg("self").returns("Tuple[List[CloudInstanceTypeDef], OPResult]"));
}

// username has no default although it is Optional, so a caller must pass it, even as None.
Fn create_key_pair_fn() {
    return std::move(Fn("create_key_pair")
                         .arg("self")
                         .arg("key_pair_name", "str")
                         .arg("username", "Optional[str]")
                         .returns("Tuple[Optional[str], OPResult]"));
}

Fn delete_key_pair_fn() { return std::move(Fn("delete_key_pair").arg("self").arg("key_pair_name", "str")); }

}  // namespace hlv::compute_node
