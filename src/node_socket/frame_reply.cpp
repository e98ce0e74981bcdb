#include "node_socket/frame_reply.hpp"

#include <algorithm>
#include <thread>

#include "common/csv_numbers.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "node_socket/csv_records.hpp"
#include "node_socket/frame_parts.hpp"

namespace hlv::node_socket {

namespace {

// Below this a part costs more in threads and joining than it saves.
constexpr std::size_t kMinPartBytes = 4u << 20;

struct TextView {
    const char* data;
    std::size_t size;
};

TextView view_of(py::handle body) {
    if (PyBytes_Check(body.ptr()))
        return {PyBytes_AS_STRING(body.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(body.ptr()))};
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(body.ptr(), &size);
    if (data == nullptr) throw py::error_already_set();
    return {data, static_cast<std::size_t>(size)};
}

py::object read_whole(py::handle body, const TextView& text, py::handle dtypes, py::handle date_columns,
                      const CsvSource& source) {
    py::dict kwargs;
    kwargs["dtype"] = dtypes;
    kwargs["parse_dates"] = date_columns.is_none() ? py::object(py::bool_(false)) : py::reinterpret_borrow<py::object>(date_columns);
    return read_numbers_as_written(kwargs, [&](const py::dict& chosen) {
        py::object stream = PyBytes_Check(body.ptr()) ? import_attr("io", "BytesIO")(body) : bytes_io(text.data, text.size);
        return import_attr("pandas", "read_csv")(stream, **chosen);
    }, source);
}

// The body as the text of a read: columns of the worker's own types are read
// as those types (a column typed object stays text); without types, whole
// numbers are read as the text wrote them.
CsvSource body_source(const TextView& text, py::handle dtypes) {
    CsvSource source;
    add_memory_text(source, text.data, text.size);
    source.whole_numbers = dtypes.is_none();
    return source;
}

// The reader parses no durations: their columns are read as text and
// parsed once the frame is read, each then taking its listed type.
struct Durations {
    py::object dtypes;  // the listed types, durations read as text
    std::vector<std::pair<py::object, py::object>> columns;  // name, listed type
};

Durations split_durations(py::handle dtypes) {
    Durations split{py::reinterpret_borrow<py::object>(dtypes), {}};
    if (!PyDict_Check(dtypes.ptr())) return split;
    py::dict types;
    for (auto [name, type] : py::reinterpret_borrow<py::dict>(dtypes)) {
        bool duration = PyUnicode_Check(type.ptr()) && py::str(type).attr("startswith")("timedelta").cast<bool>();
        if (duration) split.columns.emplace_back(py::reinterpret_borrow<py::object>(name), py::str(type));
        types[name] = duration ? py::object(py::str("object")) : py::reinterpret_borrow<py::object>(type);
    }
    if (!split.columns.empty()) split.dtypes = types;
    return split;
}

py::object parse_durations(py::object df, const Durations& durations) {
    py::object columns = df.attr("columns");
    for (const auto& [name, type] : durations.columns) {
        if (!columns.contains(name)) continue;
        py::object parsed = import_attr("pandas", "to_timedelta")(df[name]).attr("astype")(type);
        df.attr("isetitem")(columns.attr("get_loc")(name), parsed);
    }
    return df;
}

std::size_t part_count(std::size_t size) {
    std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min(threads, size / kMinPartBytes));
}

}  // namespace

py::object read_frame_csv(py::handle body, py::handle dtypes, py::handle date_columns) {
    TextView text = view_of(body);
    std::size_t parts = part_count(text.size);
    std::vector<std::size_t> offsets{0};
    for (std::size_t i = 1; i < parts; ++i) offsets.push_back(text.size / parts * i);
    CsvRecords records = csv_records(text.data, text.size, offsets);
    if (!records.complete) raise(PyExc_ValueError, "The frame reply is cut short: its CSV text does not end with a whole row");
    Durations durations = split_durations(dtypes);
    py::object df = py::none();
    const CsvSource source = body_source(text, durations.dtypes);
    if (parts > 1) df = read_in_parts(text.data, text.size, records.cuts, durations.dtypes, date_columns);
    // Parts are read only with every column's type given: their doubles alone may be off.
    if (!df.is_none() && scan_numbers(text.data, text.size).long_numbers && !nearest_doubles(df, source)) df = py::none();
    if (df.is_none()) df = read_whole(body, text, durations.dtypes, date_columns, source);
    return parse_durations(df, durations);
}

}  // namespace hlv::node_socket
