// halvoracore.node_socket: the websocket client of one worker process.
#include "node_socket/client.hpp"
#include "common/pyutil.hpp"
#include "node_socket/file_receiver.hpp"
#include "node_socket/framing.hpp"
#include "node_socket/transfer_common.hpp"
#include "node_socket/upload_listing.hpp"
#include "node_socket/upload_source.hpp"

// Registers the helper types and then assembles the client class, each bind call adding its group
// of methods to the same builder before `build` finishes it. `_WireChannel` must be registered
// before a client first sends, since `channel_of` casts a channel to Python.
PYBIND11_MODULE(node_socket, m) {
    using namespace hlv::node_socket;
    bind_wire_channel(m);
    bind_file_receiver(m);
    bind_status_index(m);
    bind_upload_source(m);
    bind_upload_listing(m);
    hlv::ClassBuilder c(m, "WebSocketClient");
    c.attr("logger", hlv::get_logger("WEB_SOCKET"));
    bind_connection(c);
    bind_primitive(c);
    bind_typed_calls(c);
    bind_streams(c);
    bind_result_log(c);
    bind_transfer_paths(c);
    bind_upload(c);
    bind_download(c);
    bind_system_stat(c);
    c.build();
}
