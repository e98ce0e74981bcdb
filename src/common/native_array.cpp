#include "common/native_array.hpp"

namespace hlv {

bool readable_in_place(const py::array& array) {
    return array.dtype().attr("isnative").cast<bool>() && array.attr("flags").attr("aligned").cast<bool>();
}

py::array readable_array(const py::array& array) {
    if (readable_in_place(array)) return array;
    return array.attr("astype")(array.dtype().attr("newbyteorder")("="));
}

}  // namespace hlv
