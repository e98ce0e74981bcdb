// Read statistics of worksheet files, workbooks and other files; the text,
// ZIP and openable tests.
#include <algorithm>

#include "common/csv_text.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// Gathers size, row estimate, read speed, encoding and preview for files that are not CSV, and
// answers small questions about content and names. Three readers, for worksheet files, workbooks
// and everything else, end in the same record constructor, each with its own placeholders for what
// it does not measure. The reader for other files calls the binary test, the encoding detection
// and the pretty-printer through self, so it uses whatever the Python object provides under those
// names.
constexpr double kMb = 1048576.0;

py::object make_stats(py::object file_size, py::object rows, py::object seconds, py::object encoding,
                      py::object confidence, py::object preview_text, py::object preview_df) {
    return disk_global("LocalFileReadStats")(
        py::arg("file_size") = file_size, py::arg("estimated_rows") = rows,
        py::arg("estimated_sec_to_process_1_mb") = seconds, py::arg("encoding") = encoding,
        py::arg("encoding_confidence") = confidence, py::arg("preview_text") = preview_text,
        py::arg("preview_df") = preview_df);
}

// Estimates from the first block of the data stream instead of reading it all: line feeds per byte
// give the rows, and the timed read gives the speed. The encoding is reported as utf-8 without
// detection.
py::object sheetdoc_stats(Args& a) {
    py::object sheetdoc = disk_global("SheetdocFile").attr("read_sheetdoc_file")(a[1], py::arg("preview_only") = true);
    py::object stream = sheetdoc.attr("present_data_bytes_io");
    // A sheet without a data stream yields zeros and no preview frame, and nothing below touches
    // the missing stream.
    if (stream.is_none()) {
        return make_stats(py::int_(0), py::int_(0), py::int_(0), py::str("utf-8"), py::float_(0.0), py::str(""), py::none());
    }
    long long file_size = sheetdoc.attr("present_data_size").cast<long long>();
    // Capped at the data size, so the ratio of file to block is never below 1 for data shorter
    // than the configured block.
    long long block_size = std::min(core_def("KB_TO_READ_FOR_PREVIEW_AND_ESTIMATIONS").cast<long long>() * 1024, file_size);
    double start = now_seconds();
    py::bytes top = stream.attr("read")(block_size);
    double top_read_sec = now_seconds() - start;
    std::size_t lines_top = count_line_feeds(top.cast<std::string_view>());
    long long rows = 0;
    // Scales the block's line feeds to the whole: 1,000,000 bytes with 50 line feeds in a 100,000
    // byte block give 10 * 50 = 500 rows, 499 after the header is taken off. An empty block skips
    // the division and leaves 0.
    if (block_size > 0) rows = static_cast<long long>(static_cast<double>(file_size) / static_cast<double>(block_size) * lines_top);
    // An estimate of 0 becomes 10, 1 stays 1, and from 2 upwards one row goes to the header, so
    // the result is at least 1.
    if (rows == 0) rows = 10;
    else if (rows >= 2) rows -= 1;
    // Seconds for the block scaled to 1 MB: 262144 bytes in 0.01 s give 0.04. Empty data gets a
    // fixed 0.1, which avoids dividing by zero.
    double sec_to_read_1_mb = block_size > 0 ? kMb * top_read_sec / static_cast<double>(block_size) : 0.1;
    py::dict options;
    options["nrows"] = core_def("SHEETDOC_FILE_PREVIEW_TOP_ROWS");
    options["encoding"] = "utf-8";
    options["on_bad_lines"] = "skip";
    py::object preview_df = read_written_csv(stream, options);
    return make_stats(py::int_(file_size), py::int_(rows), py::float_(sec_to_read_1_mb), py::str("utf-8"), py::float_(0.0),
                      py::str(""), preview_df);
}

// Loads the sheet completely, so the row count is exact and the preview is the full frame. A
// workbook that cannot be read still gets a record with its size, but with None for rows and
// preview.
py::object xlsx_stats(Args& a) {
    py::object df = py::none();
    try {
        df = import_attr("pandas", "read_excel")(a[1]);
    } catch (py::error_already_set& e) {
        // Only subclasses of Exception are absorbed; KeyboardInterrupt and SystemExit pass through
        // to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        // The log call's exc_info takes the exception Python is currently handling, which a C++
        // catch alone does not set, so this object must exist before it.
        HandledException handled(e);
        file_logger().attr("debug")("Could not read df from Excel file " + text_of(a[1]), py::arg("exc_info") = true);
    }
    py::object file_size = import_attr("os.path", "getsize")(a[1]);
    py::object rows = df.is_none() ? py::none() : py::object(df.attr("shape")[py::int_(0)]);
    return make_stats(file_size, rows, py::int_(0), py::str("utf-8"), py::float_(0.0), py::str(""), df);
}

py::object any_file_stats(Args& a) {
    py::object self = a[0], path = a[1];
    py::object file_size = import_attr("os.path", "getsize")(path);
    py::object encoding = py::str("?"), confidence = py::float_(0.0), preview_text = py::none();
    // The path is turned into a C++ string first, because the read below runs without the GIL and
    // must not touch Python objects.
    const std::string file_name = py::str(import_attr("os", "fspath")(path)).cast<std::string>();
    py::bytes top(without_gil([&] { return BlockFile(file_name).read_at(0, 102400); }));
    // Binary content keeps the defaults from above: encoding "?", confidence 0.0 and no preview
    // text.
    if (self.attr("is_binary_string")(top).cast<bool>()) {
        file_logger().attr("debug")("File detected as binary, skipping preview: " + text_of(path));
    } else {
        py::tuple detected = self.attr("_detect_encoding")(top);
        encoding = detected[0];
        confidence = detected[1];
        file_logger().attr("debug")("Detected encoding: " + text_of(encoding) + ", confidence: " + text_of(confidence));
        try {
            // When decoding fails the preview stays None, while the detected encoding and
            // confidence are still reported.
            preview_text = top.attr("decode")(encoding);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            file_logger().attr("warning")("Could not get preview info for: " + text_of(path));
        }
    }
    if (!preview_text.is_none()) {
        preview_text = self.attr("_make_text_pretty")(py::arg("file_path") = path, py::arg("preview_text") = preview_text);
    }
    // Rows are None because no lines are counted; the folder statistics return None when their
    // first file has no row estimate.
    return make_stats(file_size, py::none(), py::int_(0), encoding, confidence, preview_text, py::none());
}

// Scans bytes and bytearray in their own buffers without a copy. Any other type is logged and
// counts as binary.
py::object is_binary_string(Args& a) {
    PyObject* data = a[1].ptr();
    if (PyBytes_Check(data)) return py::bool_(has_non_text_byte({PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data))}));
    if (PyByteArray_Check(data)) {
        return py::bool_(has_non_text_byte({PyByteArray_AS_STRING(data), static_cast<std::size_t>(PyByteArray_GET_SIZE(data))}));
    }
    file_logger().attr("warning")("Could not detect if file is binary");
    return py::bool_(true);
}

py::object make_text_pretty(Args& a) {
    std::string path = text_of(a[1]);
    const std::string json_end = ".json";
    // The length test comes first, since subtracting 5 from a shorter size would wrap around. The
    // match is case-sensitive, and other files get their text back unchanged.
    if (path.size() < json_end.size() || path.compare(path.size() - json_end.size(), json_end.size(), json_end) != 0) return a[2];
    try {
        py::dict options;
        options["indent"] = 4;
        return json_dumps(json_loads(a[2]), options);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        file_logger().attr("debug")("Could not make json pretty for " + path, py::arg("exc_info") = true);
        // Text that does not parse, such as JSON cut off at the end of the block read for the
        // preview, is returned as it came.
        return a[2];
    }
}

py::object is_zip_file(Args& a) {
    try {
        return import_attr("zipfile", "is_zipfile")(a[0]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        print_err("Could not detect if " + text_of(a[0]) + " is a zip file");
        return py::bool_(false);
    }
}

py::object can_app_open(Args& a) {
    // None and the empty string are answered here, before endswith is called on the value. Beyond
    // this only the ending counts: the file is not opened and need not exist.
    if (a[0].is_none() || text_of(a[0]).empty()) return py::bool_(false);
    py::tuple endings = py::make_tuple(".csv", core_def("APP_FILE_TYPE"), ".parquet", ".part", ".xlsx");
    return py::bool_(a[0].attr("endswith")(endings).cast<bool>());
}

}  // namespace

// The Python names matter beyond this file: the statistics by extension look up the three _get_
// readers on self. In static methods the first argument is a[0], in the others a[0] is self.
void add_other_stats(ClassBuilder& cls) {
    cls.method(Fn("_get_sheetdoc_file_read_stats").arg("self").arg("file_path", "str").returns("LocalFileReadStats"), sheetdoc_stats);
    cls.method(Fn("_get_xlsx_file_read_stats").arg("self").arg("file_path", "str").returns("LocalFileReadStats"), xlsx_stats);
    cls.method(Fn("_get_any_file_read_stats").arg("self").arg("file_path", "str").returns("LocalFileReadStats"), any_file_stats);
    cls.method(Fn("is_binary_string").arg("self").arg("input_bytes", "bytes").returns("bool"), is_binary_string);
    cls.method(Fn("_make_text_pretty").arg("self").arg("file_path", "str").arg("preview_text", "str").returns("str"), make_text_pretty);
    cls.static_method(Fn("is_zip_file").arg("file_path", "str").returns("bool"), is_zip_file);
    cls.static_method(Fn("can_app_open").arg("path", "Optional[str]").returns("bool"), can_app_open);
}

}  // namespace hlv::disk_file
