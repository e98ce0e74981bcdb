// The bottom and random readers of large CSV files: the byte work (block
// reads, record boundaries) runs in C++ without the GIL, pandas parses.
#include <memory>
#include <random>
#include <vector>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"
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

// The kept records of the file, parsed by pandas: line breaks as they
// stand, bytes that do not decode as U+FFFD.  An encoding whose CSV text
// cannot be cut by its bytes (UTF-16, UTF-32, the escape-sequence ones) is
// taken whole.
py::object parse_kept(py::handle file_name, py::handle encoding, const Assembler& assemble, py::dict options) {
    const std::string path = py::str(import_attr("os", "fspath")(file_name)).cast<std::string>();
    const bool by_bytes = ascii_compatible(encoding);
    std::string data = by_bytes ? without_gil([&] { return assemble(path); })
                                : without_gil([&] { BlockFile file(path); return file.read_at(0, file.size()); });
    const py::bytes text(data);
    options["sep"] = ",";
    options["encoding"] = encoding;
    options["encoding_errors"] = "replace";
    CsvSource source;
    if (by_bytes) add_memory_text(source, data.data(), data.size());
    // Text that pandas' C reader misreads goes to its python engine.
    BlankAfterLoneCr blank_after_cr;
    if (by_bytes) blank_after_cr.feed(data);
    const bool by_python = blank_after_cr.found();
    source.read_by_python = &by_python;
    const char* engine = by_python ? "python" : "c";
    return read_numbers_as_written(options, [&](const py::dict& chosen) {
        py::object buffer = import_attr("io", "BytesIO")(text);
        return closing(buffer, [&] { return import_attr("pandas", "read_table")(buffer, py::arg("engine") = engine, **engine_options(chosen, engine)); });
    }, source);
}

// `samples` rows drawn at random; a frame no longer than that keeps its rows
// in file order.  pandas' own row numbers are numbered afresh, while an index
// read from the rows' leading fields is data and stays with its rows.
py::object at_most(py::object df, std::int64_t samples) {
    if (py::len(df) <= static_cast<std::size_t>(samples)) return df;
    const bool numbered = py::isinstance(df.attr("index"), import_attr("pandas", "RangeIndex"));
    py::object drawn = df.attr("sample")(py::arg("n") = samples);
    return numbered ? drawn.attr("reset_index")(py::arg("drop") = true) : drawn;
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
    // The header is read under the line limit; the rows from the end by their bytes.
    const std::uint64_t line_limit = csv_line_limit();
    py::object df = parse_kept(file_name, encoding, [&](const std::string& path) {
        return assemble_bottom(path, rows, samples, line_limit);
    }, py::dict());
    if (df.attr("shape")[py::int_(0)].cast<std::int64_t>() > samples) {
        df = df.attr("tail")(samples).attr("reset_index")(py::arg("drop") = true);
    }
    return df;
}

// A seed from numpy's global random source, so that numpy.random.seed
// repeats a draw as it repeats pandas' own sampling.
std::uint64_t random_seed() {
    return import_attr("numpy.random", "randint")(0, py::int_(1LL << 62)).cast<std::uint64_t>();
}

py::object random_main(py::handle self, py::handle file_name, py::handle encoding, std::int64_t samples, py::object& estimate) {
    estimate = settle_row_estimate(self, file_name, estimate);
    std::int64_t rows = positive_rows(estimate);
    if (samples == 0) raise(PyExc_ZeroDivisionError, "float division by zero");
    const std::uint64_t line_limit = csv_line_limit(), seed = random_seed();
    py::dict options;
    options["on_bad_lines"] = "skip";
    bool leading_row = false;
    py::object df = parse_kept(file_name, encoding, [&](const std::string& path) {
        RandomSample sample = assemble_random(path, rows, samples, line_limit, seed);
        leading_row = sample.leading_row;
        return std::move(sample.text);
    }, options);
    if (leading_row) df = df.attr("iloc")[py::slice(1, std::nullopt, std::nullopt)];
    return at_most(df, samples);
}

// A row filter for `skiprows` that keeps the header and about `keep` of the
// rows, and gives a row the same answer when the file is read again.
py::object kept_rows_filter(std::uint64_t seed, double keep) {
    auto random = std::make_shared<std::mt19937_64>(seed);
    auto skipped = std::make_shared<std::vector<bool>>();
    return py::cpp_function([random, skipped, keep](std::int64_t row) {
        if (row < 0) return false;
        const auto at = static_cast<std::size_t>(row);
        while (skipped->size() <= at)
            skipped->push_back(!skipped->empty() && std::uniform_real_distribution<double>(0.0, 1.0)(*random) >= keep);
        return static_cast<bool>((*skipped)[at]);
    });
}

// A random draw from the whole file, read by pandas, each line under the
// line limit.  A row filter keeps about twice the sample, so that a large
// file is not held whole; should it keep too few, the file is read again
// unfiltered.
py::object random_fallback(py::handle file_name, py::handle encoding, std::int64_t samples, py::object estimate) {
    if (estimate.is_none()) {
        file_logger().attr("warning")("estimated_row_count is None");
        estimate = py::int_(1000);
    }
    if (samples == 0) raise(PyExc_ZeroDivisionError, "float division by zero");
    const double keep = 2.0 * static_cast<double>(samples) / estimate.cast<double>();
    py::dict options;
    options["encoding"] = encoding;
    options["on_bad_lines"] = "skip";
    bool by_python = false;
    CsvSource source;
    source.scan = scan_file_numbers(file_name, encoding);
    source.read_by_python = &by_python;
    auto read = [&](const py::dict& chosen) { return read_csv_lines(file_name, chosen, nullptr, &by_python); };
    if (keep > 0 && keep < 1) {
        options["skiprows"] = kept_rows_filter(random_seed(), keep);
        py::object df = read_numbers_as_written(options, read, source);
        if (py::len(df) >= static_cast<std::size_t>(samples)) return at_most(df, samples);
        PyDict_DelItemString(options.ptr(), "skiprows");
    }
    return at_most(read_numbers_as_written(options, read, source), samples);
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
