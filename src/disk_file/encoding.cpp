// Encoding detection of file blocks through chardet's UniversalDetector.
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

std::string_view view_of(py::handle data) {
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    if (!PyBytes_Check(data.ptr()) || PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) return {};
    return {buffer, static_cast<std::size_t>(length)};
}

bool both_bytes(py::handle top, py::handle bottom) {
    return PyBytes_Check(top.ptr()) && (bottom.is_none() || PyBytes_Check(bottom.ptr()));
}

// The detector's mapping after close(); plain ASCII is answered as chardet
// answers it, without running its probers.
py::object detector_result(py::handle top, py::handle bottom) {
    py::object detector = import_attr("chardet", "UniversalDetector")();
    if (both_bytes(top, bottom) && is_plain_ascii(view_of(top), bottom.is_none() ? std::string_view() : view_of(bottom))) {
        py::dict ascii;
        ascii["encoding"] = "ascii";
        ascii["confidence"] = 1.0;
        ascii["language"] = "";
        return std::move(ascii);
    }
    detector.attr("feed")(top);
    if (!bottom.is_none()) detector.attr("feed")(bottom);
    detector.attr("close")();
    return detector.attr("result");
}

void read_confidence(py::handle result, py::object& confidence) {
    try {
        if (result.contains("confidence") && py::object(result["confidence"]) > py::int_(0)) {
            confidence = py::float_(py::reinterpret_borrow<py::object>(result["confidence"]));
        }
    } catch (py::error_already_set&) {
        confidence = py::float_(0.0);
    }
}

void read_encoding(py::handle result, py::object& encoding) {
    try {
        if (result.contains("encoding")) {
            py::object name = result["encoding"];
            if (!name.is_none() && !text_of(name).empty()) encoding = py::str(name);
        }
    } catch (py::error_already_set&) {
        encoding = py::str("utf-8");
    }
}

py::object detect_encoding(Args& a) {
    py::object encoding = py::str("utf-8"), confidence = py::float_(0.0);
    py::object result;
    try {
        result = detector_result(a[1], a[2]);
    } catch (py::error_already_set&) {
        try {
            file_logger().attr("info")("Can't detect encoding");
        } catch (py::error_already_set&) {
        }
        return py::make_tuple(encoding, confidence);
    }
    read_confidence(result, confidence);
    read_encoding(result, encoding);
    return py::make_tuple(encoding, confidence);
}

}  // namespace

void add_encoding(ClassBuilder& cls) {
    cls.method(Fn("_detect_encoding").arg("self").arg("bytes_top", "bytes").arg("bytes_bottom", py::none(), "Optional[bytes]")
                   .returns("Tuple[str, float]"),
               detect_encoding);
}

}  // namespace hlv::disk_file
