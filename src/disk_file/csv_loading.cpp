// Loading CSV files and folders under a worksheet's sampling settings, and
// the other table formats.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The worker's size, else the application's, else the default; only None falls through.
py::object sample_size_of(py::handle settings) {
    py::object size = settings.attr("sample_size_worker");
    if (size.is_none()) size = settings.attr("sample_size_app");
    return size.is_none() ? core_def("SAMPLING_SIZE_DEFAULT_APP") : size;
}

std::string method_of(py::handle settings) {
    py::object method = settings.attr("sampling_method");
    return method.is_none() ? "" : text_of(method);
}

bool ends_with(py::handle path, const char* end) { return path.attr("endswith")(end).cast<bool>(); }

py::object load_one(py::handle self, py::handle path, py::handle settings, py::handle encoding, py::handle estimate) {
    return self.attr("_load_csv")(py::arg("file_path") = path, py::arg("sampling_settings") = settings,
                                  py::arg("encoding") = encoding, py::arg("estimated_row_count") = estimate);
}

// "TOP" and "BOTTOM" over a folder: CSV files in the given order until more
// than the sample size of rows is collected.
py::list collect_until_full(py::handle self, const py::list& listing, Args& a, py::handle encoding, long long sample_size) {
    py::list frames;
    long long collected_rows = 0;
    for (py::handle status : listing) {
        if (collected_rows > sample_size) break;
        py::object path = status.attr("file_path");
        if (!ends_with(path, ".csv")) continue;
        py::object df = load_one(self, path, a[2], encoding, a[4]);
        frames.append(df);
        collected_rows += py::len(df);
    }
    return frames;
}

py::object load_folder(Args& a, py::handle encoding, py::object sample_size) {
    py::object self = a[0];
    check(!a[2].attr("sampling_method").is_none(), "Auto sampling must be set in advance");
    py::list listing = local_file("get_file_status")(a[1], py::arg("recursive") = true);
    const std::string method = method_of(a[2]);
    const long long size = sample_size.cast<long long>();
    if (method == "ALL" || method == "RANDOM") {
        py::list frames;
        for (py::handle status : listing) {
            if (ends_with(status.attr("file_path"), ".csv")) frames.append(load_one(self, status.attr("file_path"), a[2], encoding, a[4]));
        }
        py::object df = join_csv_parts(frames);
        if (method == "ALL" || py::len(df) < static_cast<std::size_t>(std::max(0LL, size))) return df;
        return df.attr("sample")(py::arg("n") = sample_size, py::arg("ignore_index") = true);
    }
    if (method == "TOP") return join_csv_parts(collect_until_full(self, listing, a, encoding, size)).attr("head")(sample_size);
    if (method == "BOTTOM") {
        listing.attr("reverse")();
        py::list frames = collect_until_full(self, listing, a, encoding, size);
        frames.attr("reverse")();
        return join_csv_parts(frames).attr("tail")(sample_size);
    }
    file_logger().attr("error")("Returning empty dataframe");
    return import_attr("pandas", "DataFrame")();
}

py::object load_csv(Args& a) {
    py::object sample_size = sample_size_of(a[2]);
    py::object encoding = a[3].is_none() ? a[0].attr("_detect_encoding_from_path")(a[1]) : a[3];
    encoding = reading_encoding(encoding);
    if (is_regular_file(a[1])) return load_one(a[0], a[1], a[2], encoding, a[4]);
    return load_folder(a, encoding, sample_size);
}

// The first chunk of `size` rows of a chunked reader, each line under the line limit.
py::object first_chunk(py::handle path, const py::dict& options, py::handle size, bool& by_python) {
    py::dict sized = options.attr("copy")();
    sized["chunksize"] = size;
    return read_csv_lines(path, sized, [&](py::handle reader) {
        return closing(reader, [&] { return import_attr("pandas", "DataFrame")(reader.attr("get_chunk")(size)); });
    }, &by_python);
}

// The first sample-size rows through one chunk of a chunked reader.  pandas'
// python engine counts a line of blanks among a chunk's rows and then leaves
// it out, so a chunk it reads short of the rows is read again, larger by
// what it lacked, until it has them or the file ends.
// The file is not scanned: that would read past the chunk.
py::object load_top(py::handle path, py::dict options, py::object sample_size) {
    options["chunksize"] = sample_size;
    bool by_python = false;
    CsvSource source;
    source.read_by_python = &by_python;
    return read_numbers_as_written(options, [&](const py::dict& chosen) {
        py::object df = first_chunk(path, chosen, sample_size, by_python);
        if (!by_python) return df;
        const auto wanted = sample_size.cast<std::size_t>();
        for (std::size_t size = wanted, rows = py::len(df); rows < wanted;) {
            size += wanted - rows;
            df = first_chunk(path, chosen, py::int_(size), by_python);
            if (py::len(df) == rows) break;  // the end of the file
            rows = py::len(df);
        }
        return df;
    }, source);
}

py::object load_all(py::handle path, const py::dict& options) {
    bool by_python = false;
    CsvSource source;
    source.read_by_python = &by_python;
    if (ascii_compatible(options["encoding"])) add_file_text(source, path);
    return read_numbers_as_written(options, [&](const py::dict& chosen) { return read_whole_csv(path, chosen, by_python); }, source);
}

py::object load_single(Args& a) {
    py::object self = a[0], path = a[1], settings = a[2], encoding = a[3];
    py::object sample_size = sample_size_of(settings);
    check(!settings.attr("sampling_method").is_none(), "Auto sampling settings must be decided in advance");
    const std::string method = method_of(settings);
    py::dict options;
    options["encoding"] = encoding;
    options["on_bad_lines"] = "skip";
    if (method == "ALL") return load_all(path, options);
    if (method == "TOP") return load_top(path, options, sample_size);
    // The estimate goes on as given: without one the bottom and random readers
    // take the read statistics' one, as they do for 0, rather than a fixed
    // guess that would size their first reads by nothing the file says.
    if (method == "BOTTOM") return self.attr("_load_bottom")(path, encoding, sample_size, a[4]);
    if (method == "RANDOM") return self.attr("_load_random")(path, encoding, sample_size, a[4]);
    raise(PyExc_AttributeError, "Unknown sampling method " + text_of(settings.attr("sampling_method")));
}

py::object load_non_csv(Args& a) {
    py::object name = a[0];
    if (ends_with(name, ".xlsx")) return import_attr("pandas", "read_excel")(name);
    if (ends_with(name, ".json")) return load_json(name);
    if (ends_with(name, ".pickle")) return import_attr("pandas", "read_pickle")(name);
    raise(PyExc_NotImplementedError, "File type not supported yet. " + text_of(name));
}

}  // namespace

void add_csv_loading(ClassBuilder& cls) {
    cls.method(Fn("load_csv").arg("self").arg("file_path", "str").arg("sampling_settings", "SamplingSettings")
                   .arg("encoding", py::none(), "Optional[str]").arg("estimated_row_count", py::none(), "Optional[int]")
                   .returns("DataFrame"),
               load_csv);
    cls.method(Fn("_load_csv").arg("self").arg("file_path", "str").arg("sampling_settings", "SamplingSettings")
                   .arg("encoding", "str").arg("estimated_row_count", "Optional[int]").returns("DataFrame"),
               load_single);
    cls.static_method(Fn("load_non_csv").arg("file_name", "str").returns("DataFrame"), load_non_csv);
}

}  // namespace hlv::disk_file
