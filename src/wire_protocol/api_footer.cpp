/*
 * Frames a dictionary as JSON between two equal tags and finds it again at the end of a message.
 * locate reads the search limit and takes a text or a binary path; both let find_footer find the
 * opening tag, cut out what lies between the tags and hand it to answer for parsing. The index in
 * the result is also the length of the body, in the message's own units.
 */
#include "wire_protocol/api_footer.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "wire_protocol/footer_scan.hpp"

namespace hlv::wire_protocol {

const std::vector<std::string> kFooterKeys = {
    "COMPRESSION", "IS_STR_BEFORE_COMPRESSION",
    "START_MULTI_PART_APP_TO_NODE", "STOP_MULTI_PART_APP_TO_NODE",
    "START_MULTI_PART_NODE_TO_APP", "STOP_MULTI_PART_NODE_TO_APP",
    "OP_RESULT", "OP_RESULT_MSG", "OP_RESULT_DETAILS",
    "NODE_PATH", "CLOUD_PATH", "CLIENT_PATH", "FILE_OPERATION", "FILE_CHUNK", "FILE_MODIFIED_EPOCH",
    "CUSTOM_RESPONSE_DICT", "DF_META", "DF_DTYPE", "DF_WORKER_ROWS", "DF_TOTAL_ROWS", "DF_TOTAL_ROWS_IS_ESTIMATED",
};

namespace {

// CoreDef.API_MAX_MESSAGE_FOOTER_LEN, read through this module's global at
// every call so a changed constant takes effect at once.
long long search_limit() {
    py::object value = import_attr("halvoracore.wire_protocol", "CoreDef").attr("API_MAX_MESSAGE_FOOTER_LEN");
    // PyNumber_Index takes an int or an object with __index__ and raises TypeError for others, a
    // float included.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    long long limit = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // A constant outside the range of long long is clamped: a huge positive one becomes the
    // largest limit, a huge negative one 0, for which the scan tries no window.
    if (overflow) return overflow > 0 ? LLONG_MAX : 0;
    return limit;
}

[[noreturn]] void no_opening_tag() {
    raise(PyExc_SystemError, "Could not get message footer. Found the end tag but not the opening tag");
}

FooterPos find_in_text(PyObject* text, long long limit) {
    if (PyUnicode_READY(text) < 0) throw py::error_already_set();
    const void* data = PyUnicode_DATA(text);
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    // Python stores a str with 1, 2 or 4 bytes per character, depending on its widest one. Picking
    // the scan by kind keeps positions equal to character indexes.
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return find_footer(static_cast<const std::uint8_t*>(data), n, limit);
        case PyUnicode_2BYTE_KIND: return find_footer(static_cast<const std::uint16_t*>(data), n, limit);
        default: return find_footer(static_cast<const std::uint32_t*>(data), n, limit);
    }
}

py::object answer(py::object footer_text, std::size_t open) {
    return py::make_tuple(json_loads(footer_text), py::int_(open));
}

py::object locate_text(PyObject* text, long long limit) {
    FooterPos pos = find_in_text(text, limit);
    if (pos.found == FooterFound::none) return py::make_tuple(py::none(), py::none());
    if (pos.found == FooterFound::no_opening_tag) no_opening_tag();
    // The closing tag starts at this index. With a 3-character body and the footer {} the length
    // is 13, open is 3, and the slice runs from 7 up to 9.
    const Py_ssize_t end = PyUnicode_GET_LENGTH(text) - static_cast<Py_ssize_t>(kTagLen);
    PyObject* inner = PyUnicode_Substring(text, static_cast<Py_ssize_t>(pos.open + kTagLen), end);
    if (!inner) throw py::error_already_set();
    return answer(py::reinterpret_steal<py::object>(inner), pos.open);
}

py::object locate_binary(PyObject* message, long long limit) {
    Py_buffer view;
    if (PyObject_GetBuffer(message, &view, PyBUF_SIMPLE) < 0) throw py::error_already_set();
    // Gives the buffer back on each way out, the throws below included. A view left open would
    // keep a bytearray from being resized.
    std::unique_ptr<Py_buffer, decltype(&PyBuffer_Release)> release(&view, PyBuffer_Release);
    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    const auto n = static_cast<std::size_t>(view.len);
    FooterPos pos = find_footer(bytes, n, limit);
    if (pos.found == FooterFound::none) return py::make_tuple(py::none(), py::none());
    if (pos.found == FooterFound::no_opening_tag) no_opening_tag();
    const std::size_t from = pos.open + kTagLen;
    // Only the footer is decoded, so the body may hold bytes that are not UTF-8. Invalid bytes
    // inside the footer raise UnicodeDecodeError.
    PyObject* inner = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes + from),
                                           static_cast<Py_ssize_t>(n - kTagLen - from), "strict");
    if (!inner) throw py::error_already_set();
    return answer(py::reinterpret_steal<py::object>(inner), pos.open);
}

}  // namespace

py::object generate(py::handle footer_dict) {
    py::object text = json_dumps(footer_dict);
    // %U inserts the str object directly, so the JSON needs no detour through a C string.
    PyObject* framed = PyUnicode_FromFormat("%s%U%s", kTag, text.ptr(), kTag);
    if (!framed) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(framed);
}

py::object locate(py::handle message) {
    const long long limit = search_limit();
    if (PyUnicode_Check(message.ptr())) return locate_text(message.ptr(), limit);
    return locate_binary(message.ptr(), limit);
}

}  // namespace hlv::wire_protocol
