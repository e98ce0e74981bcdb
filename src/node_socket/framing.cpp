#include "node_socket/framing.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "node_socket/reply_footer.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

py::bytes join_bytes(py::handle head, const char* tail, Py_ssize_t tail_size) {
    Py_ssize_t head_size = PyBytes_GET_SIZE(head.ptr());
    PyObject* joined = PyBytes_FromStringAndSize(nullptr, head_size + tail_size);
    if (joined == nullptr) throw py::error_already_set();
    char* out = PyBytes_AS_STRING(joined);
    std::memcpy(out, PyBytes_AS_STRING(head.ptr()), static_cast<size_t>(head_size));
    std::memcpy(out + head_size, tail, static_cast<size_t>(tail_size));
    return py::reinterpret_steal<py::bytes>(joined);
}

py::object lz4_frame(const char* name) { return import_attr("lz4.frame", name); }

py::object prefix_of(py::handle message, Py_ssize_t end) {
    PyObject* part = PyBytes_Check(message.ptr())
                         ? PyBytes_FromStringAndSize(PyBytes_AS_STRING(message.ptr()), end)
                         : PyUnicode_Substring(message.ptr(), 0, end);
    if (part == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(part);
}

py::str decode_utf8(py::handle data) {
    PyObject* text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()), PyBytes_GET_SIZE(data.ptr()), "strict");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

bool flag_set(const py::dict& footer, const char* key) {
    return footer.contains(key) && truthy(footer[key]);
}

}  // namespace

Py_ssize_t message_length(py::handle message) {
    if (PyUnicode_Check(message.ptr())) return PyUnicode_GET_LENGTH(message.ptr());
    return PyBytes_Size(message.ptr());
}

bool wants_compression(py::handle message) {
    return message_length(message) > core_def().attr("API_AUTO_COMPRESS_SIZE").cast<Py_ssize_t>();
}

OutgoingFrame frame_message(py::handle message, py::dict footer, bool compress) {
    OutgoingFrame frame{py::reinterpret_borrow<py::object>(message), !PyUnicode_Check(message.ptr())};
    if (compress) {
        py::object raw = frame.payload;
        if (!frame.binary) {
            footer["IS_STR_BEFORE_COMPRESSION"] = py::bool_(true);
            raw = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(message.ptr()));
            if (!raw) throw py::error_already_set();
        }
        frame.payload = lz4_frame("compress")(raw);
        frame.binary = true;
        footer["COMPRESSION"] = py::str("lz4");
    }
    if (py::len(footer) == 0) return frame;
    py::str footer_text = api_footer().attr("generate")(footer);
    if (!frame.binary) {
        frame.payload = py::reinterpret_steal<py::object>(PyUnicode_Concat(frame.payload.ptr(), footer_text.ptr()));
        if (!frame.payload) throw py::error_already_set();
        return frame;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(footer_text.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();
    frame.payload = join_bytes(frame.payload, utf8, size);
    return frame;
}

IncomingMessage read_message(py::handle message) {
    IncomingMessage in{py::reinterpret_borrow<py::object>(message), py::none()};
    py::tuple located = api_footer().attr("locate")(message);
    if (located[1].is_none()) return in;
    py::dict footer = reply_footer(located[0]);
    check_result_status(footer);
    in.footer = footer;
    if (py::len(footer) == 0) return in;
    in.body = prefix_of(message, located[1].cast<Py_ssize_t>());
    if (footer.contains("COMPRESSION")) {
        check(py::object(footer["COMPRESSION"]).equal(py::str("lz4")), "");
        in.body = lz4_frame("decompress")(in.body);
        if (flag_set(footer, "IS_STR_BEFORE_COMPRESSION")) in.body = decode_utf8(in.body);
        in.decompressed = true;
    }
    return in;
}

}  // namespace hlv::node_socket
