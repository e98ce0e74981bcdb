// WebSocketClient, one connection to one worker process.  Each file binds
// one family of the class's operations, in class order.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::node_socket {

void bind_connection(ClassBuilder& c);
void bind_primitive(ClassBuilder& c);
void bind_typed_calls(ClassBuilder& c);
void bind_streams(ClassBuilder& c);
void bind_result_log(ClassBuilder& c);
// `_send_message` and the stream part share one signature and body.
void bind_send(ClassBuilder& c, const char* name);
void bind_transfer_paths(ClassBuilder& c);
void bind_upload(ClassBuilder& c);
void bind_download(ClassBuilder& c);
void bind_system_stat(ClassBuilder& c);

// Members that later families call on an instance.
py::object connect(py::handle self);
// `carried_result`, when given, tells whether the reply had a result of its
// own rather than the success the primitive puts in for one without.
py::object api_primitive(py::handle self, py::handle request, bool reconnect, py::handle compress,
                         bool start_app_to_node, bool start_node_to_app, bool retry_connecting,
                         bool* carried_result = nullptr);
void send_message(py::handle self, py::handle message, py::handle footer, py::handle compress);
void verbose_log_op_result(py::handle self, py::handle op_result);

}  // namespace hlv::node_socket
