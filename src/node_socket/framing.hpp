// One worker message on the wire: a body (text, bytes or one LZ4 frame) and,
// when its map has entries, the footer text after it.  Outgoing messages are
// built straight into the connection's frame buffer; incoming ones are read
// in place from its receive buffer, and only what a caller keeps is copied.
#pragma once
#include "common/pch.hpp"
#include "node_socket/ws_channel.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

void bind_wire_channel(py::module_& m);

// The wire of the client's open connection (an assertion error without
// one), made on first use and kept until the connection is replaced.
py::object channel_of(py::handle self);

// Length by the size rule: code points of text, bytes of bytes.
Py_ssize_t message_length(py::handle message);

// Whether the size rule compresses `message` when the caller leaves it open.
bool wants_compression(py::handle message);

// Sends `message` as one frame: compressed when asked, with the compression
// keys added to `footer` (in place), then the footer when it has entries.
void send_framed(WsChannel& wire, py::handle message, py::dict footer, bool compress);

// Bounds on what a worker may send, read from the settings once per exchange.
struct Limits {
    unsigned long long message_bytes;
    unsigned long long expanded_bytes;
};
Limits limits_of(py::handle self);

struct IncomingMessage {
    py::object footer = py::none();  // the footer map, or None
    bool text = false;               // the body is text
    bool nothing = false;            // the message was empty: no body, no footer
    bool decompressed = false;
    WsChannel::Message received{};   // the message as it came
    const char* body = nullptr;      // in the connection's buffers, until the next receive
    std::size_t body_size = 0;

    bool empty_body() const { return body_size == 0; }
    // The received message's length: code points of text, bytes of bytes.
    Py_ssize_t length() const;
    // Code points of a text body, bytes of a binary one.
    Py_ssize_t body_length() const;
    // The body as an object of its own: str (decoded here, once) or bytes.
    py::object owned_body() const;
    // A binary body as a view of the receive buffer, for a reader that is
    // done with it before the next receive; text as `owned_body`.
    py::object lent_body() const;
};

// Receives one message, splits off and reads its footer, and undoes its
// compression within the limits.  The empty-body marker of a text body
// becomes the empty text.
IncomingMessage read_message(WsChannel& wire, const Limits& limits);

}  // namespace hlv::node_socket
