/*
 * Sends and receives websocket frames on a connection that is already open. `send` expects the
 * payload in the outgoing buffer, puts the header right in front of it and passes both to the
 * socket as one piece. `receive` reads frame after frame, joins data fragments in the incoming
 * buffer and handles the control frames that come between them. A guard object sets one deadline
 * for all the reads of a message. Time-outs and protocol faults end in `broken`, which shuts the
 * connection before it raises, so that no later call starts in the middle of a frame.
 */
#include "node_socket/ws_channel.hpp"

#include <sys/random.h>

#include <cstdint>
#include <cstring>

#include "common/errors.hpp"
#include "common/held_lock.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_socket {

namespace {

constexpr int op_continuation = 0x0, op_text = 0x1, op_binary = 0x2, op_close = 0x8, op_ping = 0x9, op_pong = 0xA;
constexpr std::size_t max_control_payload = 125;

py::object ws_error(const char* name) { return import_attr("websocket", name); }

void random_key(unsigned char key[4]) {
    if (getrandom(key, 4, 0) != 4) raise(PyExc_OSError, "no random bytes for the websocket mask key");
}

// Writes the header of a masked client frame so that it ends at `end`;
// returns where it starts.
char* write_header(char* end, int opcode, std::size_t size, const unsigned char key[4]) {
    // Sizes up to 125 fit into the second byte, sizes up to 65535 take 2 more bytes and larger
    // ones 8. A payload of 300 bytes has a header of 8 bytes: 2 fixed, 2 for the length and 4 for
    // the key.
    std::size_t extended = size < 126 ? 0 : size < 65536 ? 2 : 8;
    char* start = end - 6 - extended;
    start[0] = static_cast<char>(0x80 | opcode);
    start[1] = static_cast<char>(0x80 | (extended == 0 ? size : extended == 2 ? 126 : 127));
    // The length goes out with its highest byte first: 300 is 0x012C and becomes 0x01, 0x2C.
    for (std::size_t i = 0; i < extended; ++i) start[2 + i] = static_cast<char>(size >> (8 * (extended - 1 - i)));
    std::memcpy(end - 4, key, 4);
    return start;
}

py::object view_of(const char* data, std::size_t size, int flags) {
    PyObject* view = PyMemoryView_FromMemory(const_cast<char*>(data), static_cast<Py_ssize_t>(size), flags);
    if (view == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(view);
}

py::object socket_of(const py::object& webs, const char* closed_text) {
    py::object sock = webs.attr("sock");
    if (sock.is_none()) raise(ws_error("WebSocketConnectionClosedException"), closed_text);
    return sock;
}

}  // namespace

void mask_in_place(char* data, std::size_t size, const unsigned char key[4]) {
    std::uint32_t key32;
    std::memcpy(&key32, key, 4);
    // The key fills both halves, so one XOR masks 8 bytes. Key and data are both loaded with
    // memcpy, so the result is the same in either byte order.
    const std::uint64_t key64 = key32 | (std::uint64_t{key32} << 32);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        word ^= key64;
        std::memcpy(data + i, &word, 8);
    }
    // The loop above stops at a multiple of 8, so `i & 3` goes on at key byte 0 for the last 0 to
    // 7 bytes.
    for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[i & 3]);
}

void WsChannel::send(bool text, std::size_t size) {
    unsigned char key[4];
    random_key(key);
    char* payload = out_.data() + header_room;
    char* start = write_header(payload, text ? op_text : op_binary, size, key);
    {
        // Masking touches raw memory and no Python object, so other threads may run meanwhile. The
        // GIL is back before the socket is called.
        py::gil_scoped_release unlocked;
        mask_in_place(payload, size, key);
    }
    send_bytes(start, static_cast<std::size_t>(payload + size - start));
}

void WsChannel::send_bytes(const char* data, std::size_t size) {
    py::object sock = socket_of(webs_, "socket is already closed.");
    try {
        sock.attr("sendall")(view_of(data, size, PyBUF_READ));
    } catch (py::error_already_set& e) {
        // A send that timed out may have left part of a frame on the wire, so the connection is
        // dropped. Other errors go on as they are.
        if (e.matches(PyExc_TimeoutError)) timed_out();
        throw;
    }
}

// Builds the frame on the stack, so a payload waiting in the outgoing buffer stays untouched.
// `size` must not exceed `max_control_payload`, for which the array is made; `receive` checks this
// before it echoes a ping.
void WsChannel::send_control(int opcode, const char* payload, std::size_t size) {
    char frame[header_room + max_control_payload];
    unsigned char key[4];
    random_key(key);
    char* body = frame + header_room;
    std::memcpy(body, payload, size);
    mask_in_place(body, size, key);
    char* start = write_header(body, opcode, size, key);
    // Unlike `send`, this takes the connection's lock itself: a pong must not land inside a data
    // frame that another thread is sending.
    HeldLock held(webs_.attr("lock"));
    send_bytes(start, static_cast<std::size_t>(body + size - start));
}

void WsChannel::wait_at_most_until_deadline(py::handle sock) {
    if (!deadline_) return;
    const std::chrono::duration<double> left = *deadline_ - std::chrono::steady_clock::now();
    // Nothing left has to end here, because a time-out of 0 would make the socket non-blocking.
    // With a limit of 10 s and 7 s gone, the next read may wait 3 s.
    if (left.count() <= 0) timed_out();
    sock.attr("settimeout")(left.count());
}

void WsChannel::read_exact(char* at, std::size_t size) {
    py::object sock = socket_of(webs_, "Connection is closed");
    py::object recv_into = sock.attr("recv_into");
    while (size > 0) {
        std::size_t got;
        try {
            wait_at_most_until_deadline(sock);
            // The socket may deliver fewer bytes than asked for, so the loop moves on by what came
            // and works out the remaining time again before each read.
            got = recv_into(view_of(at, size, PyBUF_WRITE)).cast<std::size_t>();
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_TimeoutError)) timed_out();
            throw;
        }
        // Zero bytes for a non-empty buffer mean that the other side has ended the stream.
        if (got == 0)
            broken(ws_error("WebSocketConnectionClosedException"),
                   "The connection to the worker was lost before its reply ended");
        at += got;
        size -= got;
    }
}

WsChannel::Header WsChannel::read_header() {
    // The longest header: 2 fixed bytes, 8 of length and 4 of mask key.
    unsigned char head[14];
    read_exact(reinterpret_cast<char*>(head), 2);
    Header h{(head[0] & 0x80) != 0, head[0] & 0x0F, (head[1] & 0x80) != 0, {}, head[1] & 0x7Fu};
    if ((head[0] & 0x70) != 0)
        broken(ws_error("WebSocketProtocolException"), "The worker sent a frame with reserved bits set");
    // A 7-bit size of 126 or 127 is no size but announces a length in the next 2 or 8 bytes.
    // Without length and mask `rest` is 0 and the second read does nothing.
    std::size_t extended = h.size == 126 ? 2 : h.size == 127 ? 8 : 0;
    std::size_t rest = extended + (h.masked ? 4 : 0);
    read_exact(reinterpret_cast<char*>(head + 2), rest);
    if (extended > 0) {
        h.size = 0;
        for (std::size_t i = 0; i < extended; ++i) h.size = (h.size << 8) | head[2 + i];
    }
    if (h.masked) std::memcpy(h.mask, head + 2 + extended, 4);
    return h;
}

void WsChannel::closed_by_worker(const char* payload, std::size_t size) {
    // A close payload begins with its status, high byte first: 0x03, 0xE8 gives 1000. A payload
    // shorter than 2 bytes carries none.
    std::string status = size >= 2 ? std::to_string((static_cast<unsigned char>(payload[0]) << 8) |
                                                    static_cast<unsigned char>(payload[1]))
                                   : "none";
    try {
        const char normal[2] = {0x03, static_cast<char>(0xE8)};
        send_control(op_close, normal, 2);
    } catch (py::error_already_set& e) {
        // The peer may be gone already; a failed answer is only reported, so that the caller still
        // gets the error raised below.
        e.discard_as_unraisable("answering the worker's close");
    }
    broken(ws_error("WebSocketConnectionClosedException"),
           "The worker closed the connection (status " + status + ") before its reply ended");
}

void WsChannel::timed_out() {
    // Asks the websocket object and not the socket, whose own time-out has been cut down to what
    // was left of the deadline.
    std::string seconds = py::str(webs_.attr("gettimeout")()).cast<std::string>();
    broken(ws_error("WebSocketTimeoutException"), "Timed out after " + seconds + " s waiting for the worker");
}

void WsChannel::broken(py::handle type, const std::string& text) {
    // Comes before the raise: shutdown clears `sock`, and `socket_of` then refuses any further use
    // of the channel.
    webs_.attr("shutdown")();
    raise(type, text);
}

namespace {

// The message's deadline for as long as it is received; then the socket
// waits as long as the connection's time-out says again, for the sends.
class MessageDeadline {
public:
    MessageDeadline(const py::object& webs, std::optional<std::chrono::steady_clock::time_point>& deadline)
        : webs_(webs), deadline_(deadline), timeout_(webs.attr("gettimeout")()) {
        // Without a time-out the deadline stays empty; the reads then leave the socket's setting
        // alone and the destructor has nothing to restore.
        if (timeout_.is_none()) return;
        const std::chrono::duration<double> limit(timeout_.cast<double>());
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    }
    ~MessageDeadline() {
        if (!deadline_) return;
        deadline_.reset();
        try {
            py::object sock = webs_.attr("sock");
            // `sock` is None when `broken` ended the message, and there is no socket left to set.
            if (!sock.is_none()) sock.attr("settimeout")(timeout_);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("restoring the worker socket's time-out");
        }
    }
    MessageDeadline(const MessageDeadline&) = delete;
    MessageDeadline& operator=(const MessageDeadline&) = delete;

private:
    // Both references point into the channel, so the guard must not outlive it.
    const py::object& webs_;
    std::optional<std::chrono::steady_clock::time_point>& deadline_;
    py::object timeout_;
};

}  // namespace

WsChannel::Message WsChannel::receive(unsigned long long max_size, const std::string& limit_name) {
    MessageDeadline deadline(webs_, deadline_);
    // -1 means that no message has begun; after the first data frame it holds that frame's type,
    // which later fragments do not repeat.
    int message_opcode = -1;
    std::size_t total = 0;
    py::object protocol = ws_error("WebSocketProtocolException");
    while (true) {
        Header h = read_header();
        // Control frames may come between the fragments of a message, so this branch leaves
        // `message_opcode`, `total` and the incoming buffer as they are.
        if (h.opcode >= op_close) {
            if (!h.fin || h.size > max_control_payload) broken(protocol, "The worker sent a malformed control frame");
            char payload[max_control_payload];
            read_exact(payload, h.size);
            if (h.masked) mask_in_place(payload, h.size, h.mask);
            if (h.opcode == op_close) closed_by_worker(payload, h.size);
            if (h.opcode == op_ping) send_control(op_pong, payload, h.size);
            else if (h.opcode != op_pong) broken(protocol, "The worker sent an unknown control frame");
            continue;
        }
        bool continues = h.opcode == op_continuation;
        if (!continues && h.opcode != op_text && h.opcode != op_binary)
            broken(protocol, "The worker sent a frame of unknown type");
        // A continuation needs a message already begun, and a text or binary frame needs none
        // open; both mismatches end here.
        if (continues != (message_opcode >= 0)) broken(protocol, "The worker's message fragments are out of order");
        if (!continues) message_opcode = h.opcode;
        // `total` never exceeds `max_size`, so the subtraction cannot wrap, whereas adding a huge
        // announced size could. With a limit of 100 and 60 bytes read, a frame of 50 is refused
        // because only 40 are left.
        if (h.size > max_size - total)
            broken(PyExc_ValueError, "The worker's message is larger than the limit of " + std::to_string(max_size) +
                                         " bytes (" + limit_name + ")");
        // Growing may move the buffer, so the `total` bytes already read are carried over and
        // `data()` is asked for again afterwards.
        in_.reserve(total + h.size, total);
        read_exact(in_.data() + total, h.size);
        // Each frame has its own key, which starts again at byte 0, so fragments are unmasked one
        // by one.
        if (h.masked) mask_in_place(in_.data() + total, h.size, h.mask);
        total += h.size;
        if (h.fin) return {message_opcode == op_text, in_.data(), total};
    }
}

}  // namespace hlv::node_socket
