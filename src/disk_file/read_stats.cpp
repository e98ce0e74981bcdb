// LocalFileReadStats, and the read statistics of CSV files and folders.
#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

constexpr double kMb = 1048576.0;
const char* const kStatsFields[] = {"file_size", "estimated_rows", "estimated_sec_to_process_1_mb", "encoding",
                                    "encoding_confidence", "preview_text", "preview_df"};

py::object stats_str(Args& a) {
    const std::pair<const char*, const char*> pieces[] = {
        {"file_size: ", "file_size"},
        {" estimated_rows: ", "estimated_rows"},
        {" estimated_sec_to_process_1_mb: ", "estimated_sec_to_process_1_mb"},
        {" encoding: ", "encoding"},
        {" encoding_confidence: ", "encoding_confidence"},
    };
    std::string text;
    for (const auto& [label, field] : pieces) text += label + text_of(a[0].attr(field));
    return py::str(text + " ");
}

// Raw figures of the first and last blocks, read without the GIL.
struct EdgeCounts {
    EdgeBlocks blocks;
    std::size_t lines_top = 0, lines_bottom = 0;
};

// Rows from the line density of the blocks; 10 when it comes out as 0, one
// less for the header from 2 upwards.
long long row_estimate(double file_size, double block_size, double average_lines) {
    auto rows = static_cast<long long>(file_size / block_size * average_lines);
    if (rows == 0) return 10;
    return rows >= 2 ? rows - 1 : rows;
}

// The frame of the header alone, as an empty read gives it: object columns,
// no rows.  pandas' own empty read (nrows=0) grows with the square of the
// columns; here it reads the header as ever but parses one column of one
// row, and the names it offers to `usecols`, in order, are the columns.
py::object header_alone(py::handle path, py::dict options) {
    py::dict seen;
    options["nrows"] = 1;
    options["usecols"] = py::cpp_function([seen](py::handle name) mutable {
        if (!seen.contains(name)) seen[name] = py::len(seen);
        return seen[name].cast<Py_ssize_t>() == 0;
    });
    read_csv_lines(path, options);
    py::object names = import_attr("pandas", "Index")(py::list(seen), py::arg("dtype") = "object");
    py::object empty = import_attr("numpy", "empty")(py::make_tuple(0, py::len(seen)), py::arg("dtype") = "object");
    return import_attr("pandas", "DataFrame")(empty, py::arg("columns") = names);
}

// The first `rows` rows, each line under the line limit.  A header longer
// than the first block leaves no whole line in it: the header alone.
py::object preview_rows(py::handle path, py::handle encoding, std::size_t rows) {
    py::dict options;
    options["encoding"] = reading_encoding(encoding);
    options["on_bad_lines"] = "skip";
    if (rows == 0) return header_alone(path, options);
    options["nrows"] = rows;
    // The file is not scanned: that would read past the preview's rows.
    bool by_python = false;
    CsvSource source;
    source.read_by_python = &by_python;
    return read_numbers_as_written(options, [&](const py::dict& chosen) { return read_csv_lines(path, chosen, nullptr, &by_python); },
                                   source);
}

py::object measure_csv(py::object self, py::object path, py::object& encoding, py::object& confidence) {
    const std::uint64_t block_size = core_def("KB_TO_READ_FOR_PREVIEW_AND_ESTIMATIONS").cast<std::uint64_t>() * 1024;
    const std::string file_name = py::str(import_attr("os", "fspath")(path)).cast<std::string>();
    EdgeCounts edges = without_gil([&] {
        EdgeCounts counts{read_edge_blocks(file_name, block_size)};
        counts.lines_top = count_line_feeds(counts.blocks.top.data);
        counts.lines_bottom = count_line_feeds(counts.blocks.bottom.data);
        return counts;
    });
    py::tuple detected = self.attr("_detect_encoding")(py::bytes(edges.blocks.top.data), py::bytes(edges.blocks.bottom.data));
    encoding = detected[0];
    confidence = detected[1];
    file_logger().attr("debug")("Detected encoding: " + text_of(encoding) + ", confidence: " + text_of(confidence));

    const double file_size = static_cast<double>(edges.blocks.file_size);
    const double block = static_cast<double>(std::min<std::uint64_t>(edges.blocks.file_size, block_size));
    if (block == 0) raise(PyExc_ZeroDivisionError, "division by zero");
    long long rows = row_estimate(file_size, block, (edges.lines_top + edges.lines_bottom) / 2.0);
    double sec_to_read_1_mb = kMb * std::min(edges.blocks.top.seconds, edges.blocks.bottom.seconds) / block;

    double start = now_seconds();
    py::object preview_df = preview_rows(path, encoding, edges.lines_top);
    double sec_to_df_read_1_mb = kMb * (now_seconds() - start) / block;

    double seconds = 0.6 * std::min(sec_to_read_1_mb, sec_to_df_read_1_mb) + 0.4 * std::max(sec_to_read_1_mb, sec_to_df_read_1_mb);
    return disk_global("LocalFileReadStats")(
        py::arg("file_size") = edges.blocks.file_size, py::arg("estimated_rows") = rows,
        py::arg("estimated_sec_to_process_1_mb") = seconds, py::arg("encoding") = encoding,
        py::arg("encoding_confidence") = confidence, py::arg("preview_text") = py::none(),
        py::arg("preview_df") = preview_df);
}

py::object guarded_csv_stats(py::object self, py::object path) {
    py::object encoding = py::str("utf-8"), confidence = py::float_(0.0);
    try {
        return measure_csv(self, path, encoding, confidence);
    } catch (py::error_already_set& e) {
        // A line over the limit is no fault of the encoding: its own error says what to change.
        if (!e.matches(PyExc_Exception) || is_line_refusal(e)) throw;
        HandledException handled(e);
        file_logger().attr("error")("Could not get file stats " + text_of(path), py::arg("exc_info") = true);
        py::object percent = py::module_::import("builtins").attr("round")(confidence.attr("__mul__")(100), 2);
        std::string message = "Could not read file with detected encoding '" + text_of(encoding) +
                              "' (detection confidence is " + text_of(percent) +
                              "%).\nFile can be corrupted, please consider exporting from the source system again, "
                              "ideally with 'utf-8' encoding.\n\nFile path: " + text_of(path);
        raise_from(PyExc_OSError, message, e);
    }
}

py::object file_read_stats(Args& a) {
    py::object self = a[0], path = a[1];
    if (!import_attr("os.path", "exists")(path).cast<bool>()) {
        raise(PyExc_FileNotFoundError, "File not found " + text_of(path));
    }
    py::object extension = import_attr("halvoracore.util", "ObjectMetaTextUtil").attr("get_extension")(path);
    std::string ext = extension.is_none() ? "" : text_of(extension);
    if (ext == text_of(core_def("APP_FILE_TYPE"))) return self.attr("_get_sheetdoc_file_read_stats")(path);
    if (ext == ".xlsx") return self.attr("_get_xlsx_file_read_stats")(path);
    if (ext == ".csv" || ext == ".part") return guarded_csv_stats(self, path);
    return self.attr("_get_any_file_read_stats")(path);
}

py::object directory_read_stats(Args& a) {
    py::list listing = local_file("get_file_status")(a[1], py::arg("recursive") = true, py::arg("exclude_hidden") = true,
                                                     py::arg("exclude_with_no_extension") = true);
    if (listing.empty()) return py::none();
    long long total_file_size = 0;
    for (py::handle status : listing) total_file_size += status.attr("file_size").cast<long long>();
    py::object stats = a[0].attr("_get_file_read_stats")(listing[0].attr("file_path"));
    py::object rows = stats.attr("estimated_rows");
    // No estimate rather than a division by zero: a first file estimated at
    // 0 rows, or with fewer bytes than rows.
    if (rows.is_none() || rows.cast<long long>() == 0) return py::none();
    auto size_per_row = static_cast<long long>(stats.attr("file_size").cast<double>() / rows.cast<double>());
    if (size_per_row == 0) return py::none();
    stats.attr("file_size") = total_file_size;
    stats.attr("estimated_rows") = static_cast<long long>(static_cast<double>(total_file_size) / static_cast<double>(size_per_row));
    return stats;
}

bool csv_like(py::handle status) {
    std::string path = text_of(status.attr("file_path"));
    auto ends_with = [&](const std::string& end) {
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    return ends_with(".csv") || ends_with(".part");
}

py::object encoding_from_path(Args& a) {
    py::object self = a[0], path = a[1];
    if (is_regular_file(path)) return self.attr("_get_file_read_stats")(path).attr("encoding");
    py::list listing = local_file("get_file_status")(path, py::arg("recursive") = true);
    // The largest CSV-like file decides, so that a large binary neighbour does
    // not set the encoding of every CSV file; without one, the largest file.
    py::list candidates;
    for (py::handle status : listing) {
        if (csv_like(status)) candidates.append(status);
    }
    if (candidates.empty()) candidates = listing;
    if (candidates.empty()) raise(PyExc_ValueError, "max() arg is an empty sequence");
    py::handle largest = candidates[0];
    for (py::handle status : candidates) {
        if (status.attr("file_size").cast<long long>() > largest.attr("file_size").cast<long long>()) largest = status;
    }
    return self.attr("_get_file_read_stats")(largest.attr("file_path")).attr("encoding");
}

}  // namespace

void make_read_stats_record(py::module_& m) {
    ClassBuilder c(m, "LocalFileReadStats");
    c.doc("What a local file or folder is about to cost to load, and its preview.");
    c.method(Fn("__init__").arg("self").arg("file_size").arg("estimated_rows").arg("estimated_sec_to_process_1_mb")
                 .arg("encoding").arg("encoding_confidence").arg("preview_text", py::none()).arg("preview_df", py::none()),
             [](Args& a) {
                 for (std::size_t i = 0; i < std::size(kStatsFields); ++i) a[0].attr(kStatsFields[i]) = a[i + 1];
                 return py::none();
             });
    c.method(Fn("__str__").arg("self"), stats_str);
    c.build();
}

void add_read_stats(ClassBuilder& cls) {
    cls.method(Fn("get_file_read_stats").arg("self").arg("file_path", "str").returns("Optional[LocalFileReadStats]"),
               [](Args& a) -> py::object {
                   if (is_regular_file(a[1])) return a[0].attr("_get_file_read_stats")(a[1]);
                   return a[0].attr("_get_directory_read_stats")(a[1]);
               });
    cls.method(Fn("_get_directory_read_stats").arg("self").arg("path", "str").returns("Optional[LocalFileReadStats]"),
               directory_read_stats);
    cls.method(Fn("_get_file_read_stats").arg("self").arg("file_path", "str").returns("LocalFileReadStats"),
               file_read_stats);
    cls.method(Fn("_detect_encoding_from_path").arg("self").arg("file_path", "str").returns("str"), encoding_from_path);
}

}  // namespace hlv::disk_file
