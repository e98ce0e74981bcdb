// K8sConsoleClient: the one HTTP client of a region's management console.
// client_core.cpp builds the class with its request plumbing; every
// client_*.cpp adds one family of console operations to it.
#pragma once
#include <functional>

#include "common/pyclass.hpp"

namespace hlv::k8s_console_api {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.k8s_console_api";
inline constexpr int default_timeout_sec = 5;

// One console request: verb, URL, form fields (none: no body), multipart
// files (none: not multipart) and the time-out in seconds.
struct Call {
    const char* verb;
    py::object url;
    py::object data = py::none();
    py::object files = py::none();
    py::object timeout = py::int_(default_timeout_sec);
};

// Reads the proxy and TLS settings, takes the bearer header and sends the
// one request; transport errors propagate.  A request with a body follows a
// redirect only to the console's own origin (and a multipart one none): the
// library would send the same body, passwords and keys included, wherever
// the answer points; it goes on with the same body only after 307 and 308.
// An unfollowed redirect is the answer, and not ok.
py::object send(py::handle self, const Call& call);

// Sends one request with a body through `client` (the requests module, or a
// session that keeps cookies) and follows its redirects by the HTTP rules,
// only to the origin of `url`: 301 (after a POST), 302 and 303 go on with a
// GET without the body, 307 and 308 repeat method and body.  `kw` holds the
// request's keyword arguments, "data" among them.
py::object send_following(py::handle client, const char* verb, const py::object& url, py::dict kw);

// The failure result the converter builds from a refused answer.
py::object failure(py::handle self, py::handle response, py::handle msg);
py::object success();
bool is_ok(py::handle response);

using OnOk = std::function<py::object(py::object response)>;
// (value, result): `on_ok` gives the value of an ok answer; a refused answer
// gives (`empty`, failure).  For list operations pass a fresh list as `empty`.
py::tuple call_pair(py::handle self, const Call& call, const char* msg, const OnOk& on_ok,
                    py::object empty = py::none());
// The result alone, for operations without a value.
py::object call_result(py::handle self, const Call& call, const char* msg);
// (list, result) of a GET whose ok answer is a JSON array; each element goes
// through `convert`, and a none record is skipped.  `after_answer` runs once
// the answer is in, whatever its status.
py::tuple call_list(py::handle self, py::object url, const char* msg,
                    const std::function<py::object(py::handle)>& convert,
                    const std::function<void()>& after_answer = nullptr);

// The "token" of an ok answer: handed to the caller, never logged or kept.
py::object token_in(py::object response);
// self._get_console_api_url(part)
py::object api_url(py::handle self, const py::object& part);
// A caller's value as one percent-encoded path piece (a "/" is encoded too).
py::str path_piece(py::handle value);
// A form mapping in insertion order; `add` leaves out none values.
struct Form {
    py::dict fields;
    Form& add(const char* key, py::handle value);
};
// A filter or optional field counts as given when it is neither none nor empty.
inline bool given(py::handle value) { return !value.is_none() && PyObject_IsTrue(value.ptr()) == 1; }
py::object converter(py::handle self, const char* operation);
py::object logger(py::handle self);

void add_core(ClassBuilder& cls);           // client_core.cpp
void add_catalogue_calls(ClassBuilder& cls);  // client_catalogue.cpp
void add_worker_calls(ClassBuilder& cls);   // client_workers.cpp
void add_connection_calls(ClassBuilder& cls);  // client_connections.cpp
void add_account_calls(ClassBuilder& cls);  // client_account.cpp
void add_hidden_input_parser(py::module_& m);  // client_account.cpp
void add_hosting_calls(ClassBuilder& cls);  // client_hosting.cpp
void add_service_calls(ClassBuilder& cls);  // client_services.cpp
void add_factory(py::module_& m);           // client_factory.cpp

}  // namespace hlv::k8s_console_api
