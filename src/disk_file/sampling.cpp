// The bottom and random readers of large CSV files: the byte work (block
// reads, cuts at line breaks) runs in C++ without the GIL, pandas parses.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/sample_plan.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The caller's estimate, else the read statistics' one, else 100000.
py::object settle_row_estimate(py::handle self, py::handle file_name, py::object estimate) {
    if (estimate.is_none() || estimate.equal(py::int_(0))) {
        py::object stats = self.attr("get_file_read_stats")(file_name);
        if (!stats.is_none()) estimate = stats.attr("estimated_rows");
    }
    return estimate.is_none() ? py::int_(100000) : estimate;
}

using Assembler = std::function<std::string(const std::string& path)>;

// The kept text of the file as a text buffer: undecodable bytes become
// U+FFFD and every line break a line feed, as a text-mode read gives them.
// An encoding whose line feed is not byte 10 (UTF-16, UTF-32) cannot be cut
// by bytes; such a file is taken whole.
py::object kept_text(py::handle file_name, py::handle encoding, const Assembler& assemble) {
    const std::string path = py::str(import_attr("os", "fspath")(file_name)).cast<std::string>();
    std::string data = line_feed_is_byte(encoding)
                           ? without_gil([&] { return assemble(path); })
                           : without_gil([&] { BlockFile file(path); return file.read_at(0, file.size()); });
    py::object text = py::bytes(data).attr("decode")(encoding, "replace");
    text = text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
    return import_attr("io", "StringIO")(text);
}

std::int64_t positive_rows(py::handle estimate) {
    std::int64_t rows = estimate.cast<std::int64_t>();
    if (rows == 0) raise(PyExc_ZeroDivisionError, "float division by zero");
    return rows;
}

py::object load_bottom(Args& a) {
    py::object self = a[0], file_name = a[1], encoding = a[2];
    std::int64_t samples = a[3].cast<std::int64_t>();
    std::int64_t rows = positive_rows(settle_row_estimate(self, file_name, a[4]));
    // The header is read by lines, under the line limit; the end block by its size.
    const std::uint64_t line_limit = csv_line_limit();
    py::object buffer = kept_text(file_name, encoding, [&](const std::string& path) {
        return assemble_bottom(path, rows, samples, line_limit);
    });
    py::object df = import_attr("pandas", "read_table")(buffer, py::arg("sep") = ",");
    if (df.attr("shape")[py::int_(0)].cast<std::int64_t>() > samples) {
        df = df.attr("tail")(samples).attr("reset_index")(py::arg("drop") = true);
    }
    return df;
}

py::object random_main(py::handle self, py::handle file_name, py::handle encoding, std::int64_t samples, py::object& estimate) {
    estimate = settle_row_estimate(self, file_name, estimate);
    std::int64_t rows = positive_rows(estimate);
    if (samples == 0) raise(PyExc_ZeroDivisionError, "float division by zero");
    py::object buffer = kept_text(file_name, encoding, [&](const std::string& path) { return assemble_random(path, rows, samples); });
    py::object df = import_attr("pandas", "read_table")(buffer, py::arg("sep") = ",", py::arg("on_bad_lines") = "skip");
    buffer.attr("close")();
    if (df.attr("shape")[py::int_(0)].cast<std::int64_t>() > samples) {
        df = df.attr("sample")(py::arg("n") = samples).attr("reset_index")(py::arg("drop") = true);
    }
    return df;
}

// Every n-th row of the whole file, read by pandas, each line under the line limit.
py::object random_fallback(py::handle file_name, py::handle encoding, std::int64_t samples, py::object estimate) {
    if (estimate.is_none()) {
        file_logger().attr("warning")("estimated_row_count is None");
        estimate = py::int_(1000);
    }
    if (samples == 0) raise(PyExc_ZeroDivisionError, "float division by zero");
    auto every_nth = std::max<std::int64_t>(1, static_cast<std::int64_t>(estimate.cast<double>() / static_cast<double>(samples)));
    py::dict options;
    options["encoding"] = encoding;
    options["on_bad_lines"] = "skip";
    if (every_nth > 1) {
        options["skiprows"] = py::cpp_function([every_nth](std::int64_t row) { return row % every_nth != 0; });
    }
    return read_csv_lines(file_name, options);
}

py::object load_random(Args& a) {
    std::int64_t samples = a[3].cast<std::int64_t>();
    py::object estimate = a[4];
    try {
        return random_main(a[0], a[1], a[2], samples, estimate);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        file_logger().attr("warning")("Could not load " + text_of(a[1]) + " random", py::arg("exc_info") = true);
    }
    return random_fallback(a[1], a[2], samples, estimate);
}

Fn reader(const char* name) {
    return Fn(name).arg("self").arg("file_name", "str").arg("encoding", "str").arg("samples", "int")
        .arg("estimated_row_count", py::int_(0), "Optional[int]").returns("pd.DataFrame");
}

}  // namespace

void add_sampling(ClassBuilder& cls) {
    cls.method(reader("_load_bottom"), load_bottom);
    cls.method(reader("_load_random"), load_random);
}

}  // namespace hlv::disk_file
