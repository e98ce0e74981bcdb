// Elements of raw buffers (NumPy arrays, a loop's `char*` arguments), read
// and written by the byte.  NumPy hands out views at any address and with
// any stride (np.frombuffer at an offset, a field of a record array), where
// a load through a typed pointer is undefined.  A memcpy of one element
// compiles to the very load or store the typed pointer would give, in
// vectorised loops too.
#pragma once

#include <cstdint>
#include <cstring>

namespace hlv {

template <typename T>
inline T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The elements of a buffer `stride` bytes apart; stride 0 spreads one value
// over every row.
template <typename T>
struct Strided {
    const char* data;
    std::intptr_t stride;

    T operator[](std::intptr_t i) const { return load<T>(data + i * stride); }
};

}  // namespace hlv
