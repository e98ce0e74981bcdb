// One worker message on the wire: a body (text, bytes or one LZ4 frame) and,
// when its map has entries, the footer text after it.  Bodies are joined and
// split over the raw buffers; LZ4 runs in the lz4 package's C code, one call a
// message.
#pragma once
#include "common/pch.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

struct OutgoingFrame {
    py::object payload;  // str for a text frame, bytes for a binary one
    bool binary;
};

// Length by the size rule: code points of text, bytes of bytes.
Py_ssize_t message_length(py::handle message);

// Whether the size rule compresses `message` when the caller leaves it open.
bool wants_compression(py::handle message);

// Compresses when asked, adding the compression keys to `footer` (in place),
// then appends the footer when it has entries.
OutgoingFrame frame_message(py::handle message, py::dict footer, bool compress);

struct IncomingMessage {
    py::object body;    // str or bytes, decompressed and decoded
    py::object footer;  // the footer map, or None
    bool decompressed = false;
};

// Splits off and reads the footer of a received message and undoes its
// compression.  The empty-body marker is left for the caller.
IncomingMessage read_message(py::handle message);

}  // namespace hlv::node_socket
