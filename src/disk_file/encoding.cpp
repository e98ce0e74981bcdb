// Encoding detection of file blocks through chardet's UniversalDetector.
#include <cmath>

#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The view borrows the bytes object's buffer, so it is valid only while that object lives.
// Anything but bytes gives an empty view.
std::string_view view_of(py::handle data) {
    char* buffer = nullptr;
    Py_ssize_t length = 0;
    if (!PyBytes_Check(data.ptr()) || PyBytes_AsStringAndSize(data.ptr(), &buffer, &length) != 0) return {};
    return {buffer, static_cast<std::size_t>(length)};
}

// Guards the shortcuts in detector_result: view_of would show another type as empty, so such input
// goes to the detector itself.
bool both_bytes(py::handle top, py::handle bottom) {
    return PyBytes_Check(top.ptr()) && (bottom.is_none() || PyBytes_Check(bottom.ptr()));
}

py::dict answer(const char* encoding, double confidence) {
    py::dict result;
    result["encoding"] = encoding;
    result["confidence"] = confidence;
    result["language"] = "";
    return result;
}

// chardet's UTF-8 confidence: each multi-byte character halves the doubt,
// down to 0.01 from the sixth on.
double utf8_confidence(std::size_t characters) {
    // One character gives 1 - 0.99 * 0.5 = 0.505, two give 0.7525, and six or more give 0.99.
    return characters >= 6 ? 0.99 : 1.0 - 0.99 * std::pow(0.5, static_cast<double>(characters));
}

// The detector's mapping after close().  Plain ASCII is answered as chardet
// answers it, without running its probers; text that is strict UTF-8 is
// UTF-8, which chardet's prober misses when it holds 4-byte characters.
py::object detector_result(py::handle top, py::handle bottom) {
    py::object detector = import_attr("chardet", "UniversalDetector")();
    if (both_bytes(top, bottom)) {
        const std::string_view head = view_of(top), tail = bottom.is_none() ? std::string_view() : view_of(bottom);
        // ASCII has to be tried first, since utf8_characters gives nullopt for blocks without a
        // multi-byte character.
        if (is_plain_ascii(head, tail)) return answer("ascii", 1.0);
        if (auto characters = utf8_characters(head, tail)) return answer("utf-8", utf8_confidence(*characters));
    }
    detector.attr("feed")(top);
    if (!bottom.is_none()) detector.attr("feed")(bottom);
    // The detector settles on its final answer in close(), so the result is read after it.
    detector.attr("close")();
    return detector.attr("result");
}

void read_confidence(py::handle result, py::object& confidence) {
    try {
        // A missing or non-positive confidence leaves the caller's value. One that can't be
        // compared with a number, such as None, raises and ends as 0.0 below.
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
            // chardet names None when it has no answer; None and an empty name both leave the
            // caller's default in place.
            if (!name.is_none() && !text_of(name).empty()) encoding = py::str(name);
        }
    } catch (py::error_already_set&) {
        encoding = py::str("utf-8");
    }
}

// Starts from the pair ("utf-8", 0.0) and replaces each half only by a usable value from the
// detector. A Python error during detection is not passed on: the caller gets the starting pair.
py::object detect_encoding(Args& a) {
    py::object encoding = py::str("utf-8"), confidence = py::float_(0.0);
    py::object result;
    try {
        result = detector_result(a[1], a[2]);
    } catch (py::error_already_set&) {
        // A failing logger must not replace the fallback answer with an exception.
        try {
            file_logger().attr("info")("Can't detect encoding");
        } catch (py::error_already_set&) {
        }
        return py::make_tuple(encoding, confidence);
    }
    // The two halves are read independently, so an encoding of None with confidence 0.0 comes out
    // as ("utf-8", 0.0).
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
