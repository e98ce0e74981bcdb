#include "node_socket/wire_buffer.hpp"

#include <Python.h>

#include <cstring>
#include <new>

namespace hlv::node_socket {

WireBuffer::~WireBuffer() { PyMem_RawFree(data_); }

void WireBuffer::reserve(std::size_t size, std::size_t keep) {
    if (size <= capacity_) return;
    // Grown in steps, so that a stream of slightly growing parts does not
    // reallocate on every part.
    std::size_t grown = capacity_ + capacity_ / 2;
    std::size_t wanted = size > grown ? size : grown;
    if (keep == 0) {  // nothing to carry over: never hold both at once
        PyMem_RawFree(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    char* fresh = static_cast<char*>(PyMem_RawMalloc(wanted));
    if (fresh == nullptr) throw std::bad_alloc();
    if (keep > 0) std::memcpy(fresh, data_, keep);
    PyMem_RawFree(data_);
    data_ = fresh;
    capacity_ = wanted;
}

}  // namespace hlv::node_socket
