#include "common/csv_numbers.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/pyutil.hpp"
#include "common/whole_numbers.hpp"

namespace hlv {

namespace {

// pandas' fast parser finds the nearest double for texts of up to 15 digits
// without an exponent, and a whole number that short is below 2**53.
constexpr std::size_t kLongRun = 16;

constexpr double kExactLimit = 9007199254740992.0;  // 2**53

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<Py_ssize_t> columns_of_dtype(py::handle df, char kind, py::ssize_t itemsize) {
    std::vector<Py_ssize_t> found;
    const py::list types = df.attr("dtypes").attr("tolist")();
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(py::len(types)); ++i) {
        py::handle type = types[static_cast<std::size_t>(i)];
        if (!py::isinstance<py::dtype>(type)) continue;  // pandas' own dtypes hold no lost digits
        const auto dtype = py::reinterpret_borrow<py::dtype>(type);
        if (dtype.kind() == kind && dtype.itemsize() == itemsize) found.push_back(i);
    }
    return found;
}

namespace {

struct FloatColumn {
    bool whole = true;     // every value not NaN is a finite whole number
    bool gap = false;
    double largest = 0;    // of the magnitudes
};

FloatColumn float_column(py::handle column) {
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(column.attr("to_numpy")());
    if (!values) throw py::error_already_set();
    FloatColumn found;
    const double* v = values.data();
    const py::ssize_t n = values.size();
    py::gil_scoped_release unlocked;
    for (py::ssize_t i = 0; i < n && found.whole; ++i) {
        if (std::isnan(v[i])) {
            found.gap = true;
        } else {
            found.whole = std::isfinite(v[i]) && std::trunc(v[i]) == v[i];
            found.largest = std::max(found.largest, std::fabs(v[i]));
        }
    }
    return found;
}

// Whether the float64 column may hold whole numbers that lost digits or
// became gaps on the way in.
bool may_have_lost(py::handle column, const NumberScan& scan) {
    const FloatColumn found = float_column(column);
    return found.whole && (found.largest >= kExactLimit || (found.gap && scan.int64_min));
}

// A text of an optional sign and digits, blanks around it, as pandas
// reads a whole number: its digits as a Python int, else nothing.
py::object whole_text(py::handle value) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) throw py::error_already_set();
    Py_ssize_t from = 0, to = size;
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    Py_ssize_t first_digit = from < to && (text[from] == '+' || text[from] == '-') ? from + 1 : from;
    if (first_digit == to) return py::object();
    for (Py_ssize_t i = first_digit; i < to; ++i)
        if (!is_digit(text[i])) return py::object();
    std::string digits(text + from, text + to);
    PyObject* number = PyLong_FromString(digits.c_str(), nullptr, 10);
    if (number == nullptr && PyErr_ExceptionMatches(PyExc_ValueError)) {
        // More digits than Python converts (sys.get_int_max_str_digits): the column stays as read.
        PyErr_Clear();
        return py::object();
    }
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(number);
}

struct WholeTexts {
    std::vector<py::object> numbers;  // null at a gap
    bool gap = false, negative = false, past_int64 = false, past_uint64 = false, past_exact = false;
};

// Whether the text is a gap: one of `gap_texts`, else the empty text.
bool gap_text(PyObject* text, py::handle gap_texts) {
    if (!gap_texts) return PyUnicode_GET_LENGTH(text) == 0;
    const int found = PySet_Contains(gap_texts.ptr(), text);
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The column's values as whole numbers, when each is a whole-number text,
// a Python int (not a truth value) or a gap (NaN, None, a gap text); false
// otherwise.
bool read_whole_texts(py::handle column, py::handle gap_texts, WholeTexts& out) {
    py::array values = column.attr("to_numpy")(py::arg("dtype") = "object");
    const py::ssize_t n = values.size();
    auto** cells = static_cast<PyObject**>(values.mutable_data());
    out.numbers.resize(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* cell = cells[i];
        // pandas leaves the gap's own text (empty, "NA", "null" ...) at the
        // gaps of a column between int64 and uint64.
        const bool gap = PyUnicode_Check(cell) && gap_text(cell, gap_texts);
        if (gap || cell == Py_None || (PyFloat_Check(cell) && std::isnan(PyFloat_AS_DOUBLE(cell)))) {
            out.gap = true;
            continue;
        }
        py::object number;
        if (PyLong_CheckExact(cell)) number = py::reinterpret_borrow<py::object>(cell);
        else if (PyUnicode_Check(cell)) number = whole_text(cell);
        if (!number) return false;
        int overflow = 0;
        const long long small = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (overflow == 0) {
            out.negative |= small < 0;
            out.past_exact |= small > (1LL << 53) || small < -(1LL << 53);
        } else if (overflow < 0) {
            out.negative = out.past_int64 = out.past_uint64 = out.past_exact = true;
        } else {
            out.past_int64 = out.past_exact = true;
            PyLong_AsUnsignedLongLong(number.ptr());
            if (PyErr_Occurred()) {
                PyErr_Clear();
                out.past_uint64 = true;
            }
        }
        out.numbers[static_cast<std::size_t>(i)] = std::move(number);
    }
    return true;
}

template <typename T>
py::object fixed_width(const WholeTexts& read, const char* dtype) {
    const auto n = static_cast<py::ssize_t>(read.numbers.size());
    py::array_t<T> data(n);
    py::array_t<bool> gaps(n);
    T* d = data.mutable_data();
    bool* g = gaps.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const py::object& number = read.numbers[static_cast<std::size_t>(i)];
        g[i] = !number;
        d[i] = number ? number.cast<T>() : T(0);
    }
    if (!read.gap) return std::move(data);
    if (std::string(dtype) == "Int64") return nullable_ints(data, gaps);
    return import_attr("pandas.arrays", "IntegerArray")(data, gaps);
}

py::object python_ints(const WholeTexts& read) {
    py::list out;
    const py::float_ gap(std::numeric_limits<double>::quiet_NaN());
    for (const py::object& number : read.numbers) out.append(number ? number : gap);
    return import_attr("numpy", "array")(out, py::arg("dtype") = "object");
}

}  // namespace

py::object whole_number_column(py::handle column, py::handle like, py::handle gap_texts) {
    WholeTexts read;
    if (!read_whole_texts(column, gap_texts, read) || read.numbers.empty()) return py::none();
    py::object values;
    if (read.past_uint64 || (read.past_int64 && read.negative)) values = python_ints(read);
    else if (read.past_int64) values = fixed_width<std::uint64_t>(read, "UInt64");
    else if (!read.gap || read.past_exact) values = fixed_width<std::int64_t>(read, "Int64");
    else return py::none();
    return import_attr("pandas", "Series")(values, py::arg("index") = like.attr("index"), py::arg("name") = like.attr("name"),
                                           py::arg("copy") = false);
}

namespace {

// pandas' fast parser drops digits past the 17th, leading zeros counted, so
// it may be some units of the last place off, never more than this part.
constexpr double kFastParserError = 1e-12;

// Each double nearest its text where pandas' fast reading found it or one
// close by; pandas' gaps stay gaps.  False where the two differ further, as
// values of other rows would, or where pandas read a number that this reader
// did not.
bool nearest_of_each(const double* theirs, const CsvFloatColumns::Column& ours, double* out) {
    py::gil_scoped_release unlocked;
    for (std::size_t i = 0; i < ours.values.size(); ++i) {
        const double v = theirs[i], o = ours.values[i];
        if (std::isnan(v)) {
            out[i] = v;
            continue;
        }
        if (ours.kinds[i] != CsvFloatColumns::number) return false;
        if (!(o == v || std::fabs(o - v) <= kFastParserError * std::fabs(o))) return false;
        out[i] = o;
    }
    return true;
}

}  // namespace

py::list columns_that_may_have_lost(py::handle df, const NumberScan& scan) {
    py::list found;
    if (!scan.long_numbers) return found;
    py::object positions = df.attr("iloc");
    for (Py_ssize_t i : columns_of_dtype(df, 'f', 8))
        if (may_have_lost(positions[py::make_tuple(py::slice(), i)], scan)) found.append(i);
    return found;
}

void NumberScanner::feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i < size && !long_; ++i) {
        const char c = data[i];
        if (is_digit(c)) {
            if (++run_ >= kLongRun || exponent_ == 2) long_ = true;
            exponent_ = 1;
            find_int64_min(c);
            continue;
        }
        if (c != '.') run_ = 0;
        if (exponent_ == 2 && (c == '+' || c == '-')) long_ = true;
        exponent_ = exponent_ == 1 && (c == 'e' || c == 'E') ? 2 : 0;
        matched_ = 0;
    }
    // Past the first long number only the digits of 2**63 are still looked for.
    for (; i < size && !int64_min_; ++i) {
        if (matched_ == 0) {
            const auto* nine = static_cast<const char*>(std::memchr(data + i, '9', size - i));
            if (!nine) return;
            i = static_cast<std::size_t>(nine - data);
        }
        find_int64_min(data[i]);
    }
}

NumberScan scan_numbers(const char* data, std::size_t size) {
    NumberScanner scanner;
    {
        py::gil_scoped_release unlocked;
        scanner.feed(data, size);
    }
    return scanner.result();
}

NumberScan scan_buffer_numbers(py::handle buffer) {
    py::object bytes = PyBytes_Check(buffer.ptr()) ? py::reinterpret_borrow<py::object>(buffer) : buffer.attr("getbuffer")();
    Py_buffer view;
    if (PyObject_GetBuffer(bytes.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    NumberScan found = scan_numbers(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return found;
}

namespace {

constexpr std::uint64_t kMinPartBytes = 8u << 20;
constexpr std::uint64_t kBoundaryWindow = 1u << 16;

// The bytes [from, from + kBoundaryWindow) of the text.
std::string window_at(const CsvSource& source, std::uint64_t from) {
    std::string out;
    source.range(from, std::min(source.size, from + kBoundaryWindow), [&](const char* data, std::size_t size) { out.append(data, size); });
    return out;
}

// The offset just behind the first LF at or after `from`, or none within the window.
std::optional<std::uint64_t> row_start_after(const CsvSource& source, std::uint64_t from) {
    const std::string window = window_at(source, from);
    const std::size_t lf = window.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    return from + lf + 1;
}

// The doubles of a large text read in parts cut at line feeds, one thread
// a part; nothing where that cannot be trusted (quotes, which let a row span
// lines, or no cut found), and the text is then read in one pass.
std::vector<CsvFloatColumns::Column> parse_in_parts(const CsvSource& source, const std::vector<std::size_t>& wanted) {
    const std::uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t parts = source.range ? std::min(threads, source.size / kMinPartBytes) : 0;
    if (parts < 2) return {};
    const std::string head = window_at(source, 0);
    const std::size_t header_end = head.find('\n');
    if (header_end == std::string::npos || head.find('"') < header_end) return {};
    const std::size_t header_fields = static_cast<std::size_t>(std::count(head.begin(), head.begin() + header_end, ',')) + 1;
    std::vector<std::uint64_t> cuts{0};
    for (std::uint64_t k = 1; k < parts; ++k) {
        auto cut = row_start_after(source, source.size / parts * k);
        if (!cut) return {};
        if (*cut > cuts.back() && *cut < source.size) cuts.push_back(*cut);
    }
    cuts.push_back(source.size);
    std::vector<std::unique_ptr<CsvFloatColumns>> readers;
    std::vector<std::thread> running;
    std::vector<char> failed(cuts.size() - 1, 0);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        readers.push_back(std::make_unique<CsvFloatColumns>(wanted, source.cr_ends_rows, source.skip_blank_lines));
        if (k > 0) readers.back()->continue_after_header(header_fields);
        running.emplace_back([&, k] {
            try {
                CsvFloatColumns& reader = *readers[k];
                source.range(cuts[k], cuts[k + 1], [&](const char* data, std::size_t size) { reader.feed(data, size); });
                reader.finish();
            } catch (...) {
                failed[k] = 1;
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    std::vector<CsvFloatColumns::Column> joined(wanted.size());
    for (std::size_t k = 0; k < readers.size(); ++k) {
        if (failed[k] || readers[k]->saw_quote()) return {};
        for (std::size_t c = 0; c < wanted.size(); ++c) {
            const CsvFloatColumns::Column& part = readers[k]->columns()[c];
            joined[c].values.insert(joined[c].values.end(), part.values.begin(), part.values.end());
            joined[c].kinds.insert(joined[c].kinds.end(), part.kinds.begin(), part.kinds.end());
        }
    }
    return joined;
}

}  // namespace

void add_memory_text(CsvSource& source, const char* data, std::size_t size) {
    source.text = [data, size](const TextSink& sink) { sink(data, size); };
    source.range = [data](std::uint64_t from, std::uint64_t to, const TextSink& sink) {
        sink(data + from, static_cast<std::size_t>(to - from));
    };
    source.size = size;
}

bool nearest_doubles(py::object df, const CsvSource& source) {
    if (!source.text) return false;
    py::object positions = df.attr("iloc");
    std::vector<std::size_t> wanted;
    for (Py_ssize_t i : columns_of_dtype(df, 'f', 8)) wanted.push_back(static_cast<std::size_t>(i));
    if (wanted.empty()) return true;
    std::vector<CsvFloatColumns::Column> parsed;
    try {
        py::gil_scoped_release unlocked;
        parsed = parse_in_parts(source, wanted);
        if (parsed.empty()) {
            CsvFloatColumns whole(wanted, source.cr_ends_rows, source.skip_blank_lines);
            source.text([&](const char* data, std::size_t size) { whole.feed(data, size); });
            whole.finish();
            parsed = whole.columns();
        }
    } catch (...) {
        return false;
    }
    const std::size_t rows = py::len(df);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        const CsvFloatColumns::Column& ours = parsed[k];
        if (ours.values.size() != rows) return false;
        py::object column = positions[py::make_tuple(py::slice(), wanted[k])];
        auto theirs = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(column.attr("to_numpy")());
        if (!theirs) throw py::error_already_set();
        py::array_t<double> out(static_cast<py::ssize_t>(rows));
        if (!nearest_of_each(theirs.data(), ours, out.mutable_data())) return false;
        df.attr("isetitem")(wanted[k], import_attr("pandas", "Series")(out, py::arg("index") = column.attr("index"),
                                                                       py::arg("name") = column.attr("name"), py::arg("copy") = false));
    }
    return true;
}

namespace {

// pandas' read of the source, and the scan of its text made meanwhile on a
// thread of its own (pandas parses without the GIL).
std::pair<py::object, NumberScan> read_and_scan(const py::dict& options, const CsvRead& read, const CsvSource& source) {
    if (!source.text) return {py::object(), source.scan};
    NumberScan found;
    std::thread scanning([&] {
        try {
            NumberScanner scanner;
            source.text([&](const char* data, std::size_t size) { scanner.feed(data, size); });
            found = scanner.result();
        } catch (...) {
            found = NumberScan{};
        }
    });
    py::object df;
    try {
        df = read(options);
    } catch (...) {
        scanning.join();
        throw;
    }
    scanning.join();
    return {df, found};
}

// An option that is on unless the read turns it off.
bool switched_on(const py::dict& options, const char* key) {
    return !options.contains(key) || py::bool_(py::object(options[key])).cast<bool>();
}

// The texts that the read of `options` takes as missing in the column
// `name`: pandas' own list unless the read leaves it out, and the read's own
// `na_values` (for all columns, or by column name), as pandas joins them.
py::set missing_texts(const py::dict& options, py::handle name) {
    py::set texts;
    if (!switched_on(options, "na_filter")) return texts;
    if (switched_on(options, "keep_default_na"))
        for (py::handle text : import_attr("pandas._libs.parsers", "STR_NA_VALUES")) texts.add(text);
    py::object given = options.contains("na_values") ? py::object(options["na_values"]) : py::none();
    if (PyDict_Check(given.ptr())) given = given.attr("get")(name);
    if (given.is_none()) return texts;
    if (py::isinstance<py::str>(given) || !py::hasattr(given, "__iter__")) given = py::make_tuple(given);
    for (py::handle text : given) texts.add(py::str(text));
    return texts;
}

bool option_given(const py::dict& options, const char* key) {
    return options.contains(key) && !py::object(options[key]).is_none();
}

// Read by some columns' positions, pandas keeps the rows of too many fields
// that it skips otherwise: a whole read then has more rows, a read of the
// first rows (a chunk, a row limit) as many but not the same ones.  So a
// read of the first rows that skips such rows is not read so.
bool skips_among_first_rows(const py::dict& options) {
    const bool first_rows = option_given(options, "nrows") || option_given(options, "chunksize");
    return first_rows && option_given(options, "on_bad_lines") && !py::str(options["on_bad_lines"]).equal(py::str("error"));
}

// Whether the columns read again by their positions hold pandas' rows: as
// many, and no row labels taken from the rows' leading fields (rows of one
// field more than the header, as where each ends in a separator), which
// move every column one field on.
bool rows_line_up(py::handle texts, py::handle df) {
    return py::len(texts) == py::len(df) && py::isinstance(df.attr("index"), import_attr("pandas", "RangeIndex"));
}

// The read that gave `df` made again with the columns at `positions` typed
// object: the same rows, row labels and column positions as `df`.
py::object same_read_as_texts(const py::dict& options, const CsvRead& read, py::handle df, const py::list& positions) {
    py::dict as_texts = options.attr("copy")();
    py::dict types;
    if (options.contains("dtype") && PyDict_Check(options["dtype"].ptr())) types = options["dtype"].attr("copy")();
    py::object names = df.attr("columns");
    for (py::handle i : positions) types[names[i]] = "object";
    as_texts["dtype"] = types;
    return read(as_texts);
}

// The file's texts of the columns at `positions` of `df`, on `df`'s rows, in
// the order of `positions`: read by those positions alone where that gives
// pandas' rows, else the whole read again with those columns typed object.
py::object texts_of_columns(const py::dict& options, const CsvRead& read, py::handle df, const py::list& positions) {
    if (!skips_among_first_rows(options)) {
        py::dict as_texts = options.attr("copy")();
        as_texts["usecols"] = positions;
        as_texts["dtype"] = "object";
        py::object texts = read(as_texts);
        if (rows_line_up(texts, df)) return texts;
    }
    return same_read_as_texts(options, read, df, positions).attr("iloc")[py::make_tuple(py::slice(), positions)];
}

bool read_by_python(const py::dict& options, const CsvSource& source) {
    if (options.contains("engine") && py::str(options["engine"]).equal(py::str("python"))) return true;
    return source.read_by_python && *source.read_by_python;
}

// Each float64 value of `df`, as pandas' python engine read it, made the
// double nearest its text: the same read gives those columns as texts.  A
// column whose texts do not line up with its values stays as read.
void nearest_from_texts(py::object df, const py::dict& options, const CsvRead& read) {
    const std::vector<Py_ssize_t> floats = columns_of_dtype(df, 'f', 8);
    if (floats.empty()) return;
    py::object texts = texts_of_columns(options, read, df, py::cast(floats));
    py::object positions = df.attr("iloc"), text_positions = texts.attr("iloc");
    const py::slice all_rows;
    for (std::size_t j = 0; j < floats.size(); ++j) {
        py::object column = positions[py::make_tuple(all_rows, floats[j])];
        py::array_t<double> values = column.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("copy") = true);
        py::array cells_of = text_positions[py::make_tuple(all_rows, j)].attr("to_numpy")(py::arg("dtype") = "object");
        auto** cells = static_cast<PyObject**>(cells_of.mutable_data());
        double* v = values.mutable_data();
        bool aligned = true;
        for (py::ssize_t i = 0; i < values.size() && aligned; ++i) {
            if (std::isnan(v[i])) continue;
            Py_ssize_t size = 0;
            const char* text = PyUnicode_Check(cells[i]) ? PyUnicode_AsUTF8AndSize(cells[i], &size) : nullptr;
            if (text == nullptr) {
                PyErr_Clear();
                aligned = false;
                break;
            }
            const auto [nearest, kind] = parse_csv_number({text, static_cast<std::size_t>(size)});
            if (kind != CsvFloatColumns::number) continue;  // out of a double's range: pandas' value stands
            aligned = nearest == v[i] || std::fabs(nearest - v[i]) <= kFastParserError * std::fabs(nearest);
            v[i] = nearest;
        }
        if (aligned)
            df.attr("isetitem")(floats[j], import_attr("pandas", "Series")(values, py::arg("index") = column.attr("index"),
                                                                            py::arg("name") = column.attr("name"), py::arg("copy") = false));
    }
}

}  // namespace

py::object read_numbers_as_written(const py::dict& options, const CsvRead& read, const CsvSource& source) {
    auto [df, scan] = read_and_scan(options, read, source);
    if (!scan.long_numbers) return df ? df : read(options);
    if (!df || !nearest_doubles(df, source)) {
        // A read that fell to the python engine once does so again, and that
        // engine has no choice of float parser: its doubles come from the texts.
        if (!df || !read_by_python(options, source)) {
            py::dict exact = options.attr("copy")();
            if (!read_by_python(options, source)) exact["float_precision"] = "round_trip";
            df = read(exact);
        }
        if (read_by_python(options, source)) nearest_from_texts(df, options, read);
    }
    if (!source.whole_numbers) return df;
    py::object positions = df.attr("iloc");
    const py::slice all_rows;
    py::object names = df.attr("columns");
    for (Py_ssize_t i : columns_of_dtype(df, 'O', sizeof(PyObject*))) {
        py::object column = positions[py::make_tuple(all_rows, i)];
        // Past 64 bits, or signed beside past int64, pandas keeps the texts.
        py::object whole = whole_number_column(column, column, missing_texts(options, names[py::int_(i)]));
        if (!whole.is_none()) df.attr("isetitem")(i, whole);
    }
    py::list again = columns_that_may_have_lost(df, scan);
    if (py::len(again) == 0) return df;
    py::object read_positions = texts_of_columns(options, read, df, again).attr("iloc");
    for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(py::len(again)); ++j) {
        const auto i = again[static_cast<std::size_t>(j)].cast<Py_ssize_t>();
        py::object text = read_positions[py::make_tuple(all_rows, j)];
        py::object whole = whole_number_column(text, positions[py::make_tuple(all_rows, i)]);
        if (!whole.is_none()) df.attr("isetitem")(i, whole);
    }
    return df;
}

}  // namespace hlv
