// What every part of the node managers shares: the module's globals read at
// call time, results, locks with a time-out, deep copies and log lines.
#pragma once
#include "common/callable.hpp"
#include "common/held_lock.hpp"
#include "common/pyclass.hpp"

namespace hlv::compute_node {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.compute_node";
inline constexpr double lock_wait_sec = 3.0;

// A global of halvoracore.compute_node (a neighbour bound at load, or one of
// its own classes), read at call time so callers and tests can replace it.
py::object global(const char* name);

// OPResult(success=True), and an error result with a message and an optional code.
py::object success_result();
py::object error_result(py::handle msg, py::handle error_code = py::none());
py::object error_code(const char* member);

py::object deep_copy(py::handle value);
bool truthy(py::handle value);
std::string text(py::handle value);

// self.logger.<level>(message); `with_trace` attaches the exception being handled.
void log(py::handle self, const char* level, const py::object& message, bool with_trace = false);
inline void log(py::handle self, const char* level, const std::string& message, bool with_trace = false) {
    log(self, level, py::str(message), with_trace);
}

// Holds a plain lock taken with the 3-second wait; TimeoutError without a
// message when it is not obtained.  Released on every way out.
class TimedLock : public HeldLock {
public:
    explicit TimedLock(py::object lock) : HeldLock(std::move(lock), lock_wait_sec) {}
};

// An EC2 request filter: {"Name": name, "Values": [value]}.
py::dict ec2_filter(const char* name, py::handle value);
// [value]
py::list one(py::handle value);

// The address of an EC2 instance record: its public DNS name, or the private
// one when the public name is too short to be one.
py::object dns_address_of(py::handle instance);

// True when the exception is one of botocore's ClientError (answered by the cloud).
bool is_client_error(const py::error_already_set& e);
// The "Code" of the error record of a ClientError's response, or None.
py::object client_error_code(const py::error_already_set& e);
// The "Message" of that record; an answer without one gives the exception's text.
py::object client_error_message(const py::error_already_set& e);

// While it lives, botocore's request, signing and response lines carry no
// payload: those are where credentials, the start-up script and key material
// would otherwise reach the log.
class SdkPayloadRedaction {
public:
    SdkPayloadRedaction();
    SdkPayloadRedaction(const SdkPayloadRedaction&) = delete;
    SdkPayloadRedaction& operator=(const SdkPayloadRedaction&) = delete;
    ~SdkPayloadRedaction();

private:
    std::vector<py::object> loggers_;
    py::object filter_;
};

// The signatures of the contract's operations, shared by the abstract
// declarations and every override (the facade passes arguments by name).
Fn launch_node_fn();
Fn list_instances_fn();
Fn start_node_fn();
Fn stop_node_fn();
Fn terminate_node_fn();
Fn list_instance_templates_fn();
Fn list_instance_types_fn();
Fn create_key_pair_fn();
Fn delete_key_pair_fn();

// Class builders, in the order the module defines the classes.
py::object bind_node_manager(py::module_& m);
py::object bind_key_pair_manager(py::module_& m);
void bind_aws_node_manager(py::module_& m, py::object node_manager, py::object key_pair_manager);
void bind_k8s_node_manager(py::module_& m, py::object node_manager);
void bind_cloud_manager(py::module_& m);

// AWSNodeManager's operations, by file.
void add_aws_client(ClassBuilder& c);          // aws_client.cpp
void add_aws_templates(ClassBuilder& c);       // aws_templates.cpp
void add_aws_launch(ClassBuilder& c);          // aws_launch.cpp
void add_aws_lifecycle(ClassBuilder& c);       // aws_lifecycle.cpp
void add_aws_key_pairs(ClassBuilder& c);       // aws_key_pairs.cpp
void add_aws_security_group(ClassBuilder& c);  // aws_security_group.cpp
// CloudManager's operations, by file.
void add_cloud_manager_cache(ClassBuilder& c);      // cloud_manager.cpp
void init_node_socket_pool(py::handle self);        // socket_pool.cpp
void add_node_socket_pool(ClassBuilder& c);         // socket_pool.cpp
void add_cloud_manager_lifecycle(ClassBuilder& c);  // cloud_manager_lifecycle.cpp

}  // namespace hlv::compute_node
