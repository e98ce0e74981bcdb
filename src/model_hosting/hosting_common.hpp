// What the model host client and the app host client do alike: the
// in-cluster decision, bearer headers, results, requests with the proxy
// settings, and the upload post repeated while the host answers 404.  The
// two hosts follow the same rules here, so this pair is compiled into both
// model_hosting and app_hosting.
#pragma once
#include <functional>
#include <string>

#include "common/pch.hpp"
#include "common/pyclass.hpp"

namespace hlv::hosting {

namespace py = pybind11;

// Kubernetes' service DNS domain: searched for in a host URL, and the last
// part of an in-cluster service address.
inline constexpr const char* service_domain = "svc.cluster.local";

bool truthy(py::handle value);

// True when this process runs in Kubernetes and `host_url` names a host of
// that cluster (listed in `k8s_host_list`, or holding the service domain).
bool in_cluster_host(py::handle run_context, py::handle host_url);
// "http://<service>.<namespace>.<service domain>:8000"
py::object service_address(py::handle run_context, py::handle service);

// {"Authorization": "Bearer <token>"}; a none token fails a bare assertion.
py::dict bearer_header(py::handle token);

py::object op_result(const py::dict& kw);
py::object success_result();
py::object error_result(py::handle msg, py::handle details);
// Runs an upload under its one guard: whatever it raises is logged at error
// with the trace as `msg` and comes back as (none, error recording it), its
// texts masked for `secrets` (a host's answer may have put them there).
py::object guarded_upload(py::handle logger, const char* msg, py::handle secrets,
                          const std::function<py::object()>& body);

// The error result of `self.error_converter` for a refused answer.
py::object refused(py::handle self, py::handle response, py::handle msg);

// What both client classes start with: the class logger, a constructor
// (`init`) and the static bearer header builder `_get_header_dict`.
void add_client_basics(ClassBuilder& c, Impl init);

// (proxies, verify) from the local settings.
py::tuple proxy_settings();
// requests.<verb>(url, proxies=, verify=, timeout=, stream=True) plus the
// extra keywords: the answer's status and headers, its body left to the caller.
py::object http_streamed(const char* verb, py::handle url, py::handle settings, int timeout,
                         py::dict extra = py::dict());
// The same, with the body read whole within `timeout` seconds of the headers:
// the time limit of requests bounds each read only, and a host that trickles
// its answer would hold the caller without end.
py::object http(const char* verb, py::handle url, py::handle settings, int timeout, py::dict extra = py::dict());
void sleep_for(py::handle seconds);
// The whole file at `path` as bytes; the file is closed on every road.
py::object read_whole(py::handle path);
// An upload of a folder that is not there must not report success:
// FileNotFoundError (NotADirectoryError for another kind of file), as the
// interpreter words them.
void require_folder(py::handle path);

// The texts that tell the two uploads apart: "Model"/"App" and the colon
// style of their messages (" : " or ": ").
struct UploadWords {
    std::string title;
    std::string noun;
    std::string colon;
    py::object retry_count;
    py::object wait_sec;
};

// Posts `files` to `url` up to `retry_count` times while the answer is 404;
// returns (on_success, success) or (none, error).  Transport errors propagate.
// An answer's text is masked for the secrets of `headers` wherever it goes.
py::tuple post_with_retries(py::handle logger, py::handle url, py::handle headers, py::handle files,
                            py::handle settings, py::handle on_success, const UploadWords& words);

}  // namespace hlv::hosting
