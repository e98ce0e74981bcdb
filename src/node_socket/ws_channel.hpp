// The websocket frames of one open connection, read and written natively
// over its socket.  websocket-client opens the connection (handshake, TLS,
// proxy); from then on every message goes through here: an outgoing frame
// is built once in a buffer kept for the connection and masked in place,
// and an incoming message is read into another such buffer, bounded in size
// before anything is allocated for it.
#pragma once
#include <chrono>
#include <optional>

#include "common/pch.hpp"
#include "node_socket/wire_buffer.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

class WsChannel {
public:
    // Room in front of a payload for the longest client frame header.
    static constexpr std::size_t header_room = 14;

    explicit WsChannel(py::object webs) : webs_(std::move(webs)) {}

    const py::object& webs() const { return webs_; }

    // The buffer an outgoing payload is written into, at `header_room`.
    WireBuffer& outgoing() { return out_; }
    // Masks and sends the `size` bytes at `header_room` of `outgoing()` as
    // one text or binary frame.  The caller holds the connection's send lock.
    void send(bool text, std::size_t size);

    struct Message {
        bool text;
        const char* data;  // in `incoming`, valid until the next receive
        std::size_t size;
    };
    // The next data message, answering pings on the way.  A close from the
    // worker, a lost connection, a time-out, a protocol fault or a message
    // over `max_size` raise and drop the connection: what is left of it
    // cannot be read in step any more.  The connection's time-out bounds the
    // whole message, however slowly its bytes come.
    Message receive(unsigned long long max_size, const std::string& limit_name);

    // Where expanded bodies go, kept for the connection too.
    WireBuffer& expanded() { return expanded_; }

private:
    struct Header {
        bool fin;
        int opcode;
        bool masked;
        unsigned char mask[4];
        unsigned long long size;
    };
    Header read_header();
    void read_exact(char* at, std::size_t size);
    // The socket's time-out for its next read: what is left until the deadline.
    void wait_at_most_until_deadline(py::handle sock);
    void send_bytes(const char* data, std::size_t size);
    void send_control(int opcode, const char* payload, std::size_t size);
    [[noreturn]] void closed_by_worker(const char* payload, std::size_t size);
    [[noreturn]] void broken(py::handle type, const std::string& text);
    [[noreturn]] void timed_out();

    py::object webs_;
    WireBuffer out_, in_, expanded_;
    // While a message is received: when it must have arrived whole.
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// XORs `data` with the 4-byte mask key, starting at key byte 0.
void mask_in_place(char* data, std::size_t size, const unsigned char key[4]);

}  // namespace hlv::node_socket
