/*
 * Turns a body and its footer map into one websocket frame, and a received frame back into body
 * and footer. Sending puts the body behind the header room of the connection's outgoing buffer,
 * appends the footer text and sends while the connection's lock is held. Receiving locates the
 * footer, shortens the body to what precedes it and, for a compressed body, expands it into a
 * second buffer of the connection. The result points into those buffers, so it must be used or
 * copied before the next receive.
 */
#include "node_socket/framing.hpp"

#include <cstring>

#include "common/errors.hpp"
#include "common/held_lock.hpp"
#include "common/pyutil.hpp"
#include "node_socket/lz4_codec.hpp"
#include "node_socket/reply_footer.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

constexpr unsigned long long mib = 1024ULL * 1024ULL;

// The bytes of an outgoing body: the UTF-8 of text, the buffer of bytes.
class Source {
public:
    // Takes no reference to `message`, so the caller must keep it alive. For text the pointer is
    // to the UTF-8 form cached inside the str object itself, which needs no release.
    explicit Source(py::handle message) : text_(PyUnicode_Check(message.ptr())) {
        if (text_) {
            Py_ssize_t size = 0;
            data_ = PyUnicode_AsUTF8AndSize(message.ptr(), &size);
            if (data_ == nullptr) throw py::error_already_set();
            size_ = static_cast<std::size_t>(size);
            return;
        }
        // The export is held until destruction, which keeps a resizable object such as a bytearray
        // from moving its bytes while they are read without the GIL.
        if (PyObject_GetBuffer(message.ptr(), &view_, PyBUF_SIMPLE) < 0) throw py::error_already_set();
        held_ = true;
        data_ = static_cast<const char*>(view_.buf);
        size_ = static_cast<std::size_t>(view_.len);
    }
    // A copy would release the same Py_buffer twice.
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool text() const { return text_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    bool text_;
    bool held_ = false;
    Py_buffer view_{};
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// An empty map gives empty text, so the frame is then the body alone.
std::string footer_text(const py::dict& footer) {
    if (py::len(footer) == 0) return {};
    return py::str(api_footer().attr("generate")(footer)).cast<std::string>();
}

bool flag_set(const py::dict& footer, const char* key) { return footer.contains(key) && truthy(footer[key]); }

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). The two bytes C3 A9 of one
// accented letter give 2 - 1 = 1.
Py_ssize_t utf8_length(const char* data, std::size_t size) {
    std::size_t continuation = 0;
    for (std::size_t i = 0; i < size; ++i) continuation += (static_cast<unsigned char>(data[i]) & 0xC0) == 0x80;
    return static_cast<Py_ssize_t>(size - continuation);
}

unsigned long long limit_mb(py::handle self, const char* name) {
    return py::object(self.attr("core_settings").attr(name)).cast<unsigned long long>() * mib;
}

// The view copies nothing and owns nothing: the memory must outlive every use of it.
py::object view_of(const char* data, std::size_t size) {
    PyObject* view = PyMemoryView_FromMemory(const_cast<char*>(data), static_cast<Py_ssize_t>(size), PyBUF_READ);
    if (view == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(view);
}

// Where the footer's opening tag starts, as `APIFooter.locate` finds it.
py::tuple locate_footer(const WsChannel::Message& message) {
    // Gives the view a non-null address when the message has no bytes.
    static const char empty = 0;
    return api_footer().attr("locate")(view_of(message.size ? message.data : &empty, message.size));
}

}  // namespace

void bind_wire_channel(py::module_& m) { py::class_<WsChannel>(m, "_WireChannel"); }

py::object channel_of(py::handle self) {
    py::object webs = self.attr("webs");
    check(!webs.is_none(), "");
    py::object held = self.attr("_wire");
    // Compared by identity: a new websocket object gets a new channel, so buffers are not carried
    // over from the replaced connection.
    if (held.is_none() || !held.cast<WsChannel&>().webs().is(webs)) {
        held = py::cast(new WsChannel(webs), py::return_value_policy::take_ownership);
        self.attr("_wire") = held;
    }
    return held;
}

Py_ssize_t message_length(py::handle message) {
    if (PyUnicode_Check(message.ptr())) return PyUnicode_GET_LENGTH(message.ptr());
    return py::len(message);
}

bool wants_compression(py::handle message) {
    // Strictly greater: a message of exactly the threshold size is sent uncompressed.
    return message_length(message) > core_def().attr("API_AUTO_COMPRESS_SIZE").cast<Py_ssize_t>();
}

void send_framed(WsChannel& wire, py::handle message, py::dict footer, bool compress) {
    Source source(message);
    if (compress) {
        // A compressed frame goes out as binary, so this key is what tells the reader to treat the
        // expanded bytes as text.
        if (source.text()) footer["IS_STR_BEFORE_COMPRESSION"] = py::bool_(true);
        footer["COMPRESSION"] = py::str("lz4");
    }
    // Made after the compression keys are added, since the text must contain them, and before the
    // reserve below, which needs its length.
    const std::string tail = footer_text(footer);
    // One sender at a time: the frame buffer is the connection's.
    HeldLock held(wire.webs().attr("lock"));
    WireBuffer& out = wire.outgoing();
    const std::size_t room = compress ? lz4_bound(source.size()) : source.size();
    // Reserves for the worst case in one step, so the footer can be appended later without another
    // growth.
    out.reserve(WsChannel::header_room + room + tail.size());
    std::size_t size = source.size();
    {
        py::gil_scoped_release unlocked;
        if (compress) size = lz4_compress(source.data(), source.size(), out, WsChannel::header_room);
        else std::memcpy(out.data() + WsChannel::header_room, source.data(), size);
    }
    // Placed after the actual body size, not after `room`: the compressed body is usually shorter
    // than its bound.
    std::memcpy(out.data() + WsChannel::header_room + size, tail.data(), tail.size());
    wire.send(source.text() && !compress, size + tail.size());
}

Limits limits_of(py::handle self) {
    return {limit_mb(self, "network__max_message_mb"), limit_mb(self, "network__max_expanded_mb")};
}

// Looks at the type of the message as received, not at `text`, which describes the body after
// expansion.
Py_ssize_t IncomingMessage::length() const {
    if (!received.text) return static_cast<Py_ssize_t>(received.size);
    return utf8_length(received.data, received.size);
}

Py_ssize_t IncomingMessage::body_length() const {
    return text ? utf8_length(body, body_size) : static_cast<Py_ssize_t>(body_size);
}

// Strict decoding makes text with malformed UTF-8 raise instead of being altered.
py::object IncomingMessage::owned_body() const {
    PyObject* made = text ? PyUnicode_DecodeUTF8(body, static_cast<Py_ssize_t>(body_size), "strict")
                          : PyBytes_FromStringAndSize(body, static_cast<Py_ssize_t>(body_size));
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object IncomingMessage::lent_body() const { return text ? owned_body() : view_of(body, body_size); }

IncomingMessage read_message(WsChannel& wire, const Limits& limits) {
    WsChannel::Message message =
        wire.receive(limits.message_bytes, "setting max_message_mb of [network] in core.conf");
    IncomingMessage in;
    in.received = message;
    in.text = message.text;
    in.nothing = message.size == 0;
    // Starts with the whole message as the body; a footer with entries narrows it below.
    in.body = message.data;
    in.body_size = message.size;
    py::tuple located = locate_footer(message);
    // The index tells a footer from none: a footer of JSON null reads as None.
    if (!located[1].is_none()) {
        py::dict footer = reply_footer(located[0]);
        check_result_status(footer);
        in.footer = footer;
        if (py::len(footer) > 0) {
            // The index is a byte offset and so also the body's length: a footer starting at byte
            // 100 of a 120-byte message leaves a body of 100 bytes.
            in.body_size = located[1].cast<std::size_t>();
            if (footer.contains("COMPRESSION")) {
                check(py::object(footer["COMPRESSION"]).equal(py::str("lz4")), "");
                ExpansionLimit limit{limits.expanded_bytes, "setting max_expanded_mb of [network] in core.conf"};
                // Passes the compressed size in and overwrites it with the expanded one. The data
                // pointer is fetched only afterwards, because the buffer may move as it grows.
                in.body_size = lz4_expand(in.body, in.body_size, wire.expanded(), limit);
                in.body = wire.expanded().data();
                in.text = flag_set(footer, "IS_STR_BEFORE_COMPRESSION");
                in.decompressed = true;
            }
        }
    }
    // Compared after expansion, and for text only: a binary body with the same bytes is kept.
    // `nothing` stays false here, which lets a caller tell an empty body from an empty message.
    const std::string marker = py::str(api_footer().attr("NO_BODY")).cast<std::string>();
    if (in.text && in.body_size == marker.size() && std::memcmp(in.body, marker.data(), marker.size()) == 0)
        in.body_size = 0;
    return in;
}

}  // namespace hlv::node_socket
