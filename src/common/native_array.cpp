#include "common/native_array.hpp"

namespace hlv {

bool readable_in_place(const py::array& array) {
    // The array's own flag and its dtype's byte order, read from the structs
    // (dtype.isnative and flags.aligned tell the same through Python).
    const auto* proxy = py::detail::array_proxy(array.ptr());
    if (!(proxy->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) return false;
    const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
    // A structured dtype is native only where every field is.
    if (descr->kind == 'V') return array.dtype().attr("isnative").cast<bool>();
    constexpr char native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';
    return descr->byteorder == '=' || descr->byteorder == '|' || descr->byteorder == native;
}

py::array readable_array(const py::array& array) {
    if (readable_in_place(array)) return array;
    return array.attr("astype")(array.dtype().attr("newbyteorder")("="));
}

}  // namespace hlv
