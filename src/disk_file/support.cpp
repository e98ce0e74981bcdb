/*
 * Bridges Python objects and byte-level file work for the local file services. Python values such
 * as paths and encodings are resolved first, while the GIL is held; the block reads then work on
 * plain strings without it, and their failures are turned into Python exceptions. CSV reads try
 * pandas' C engine first and move to the python engine on a failure, or when a scan of the bytes
 * shows text that the C engine misreads. The flag for that choice is handed back to the caller, so
 * later reads can start with the right engine.
 */
#include "disk_file/support.hpp"

#include <chrono>
#include <thread>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/byte_scan.hpp"

namespace hlv::disk_file {

py::object disk_global(const char* name) { return import_attr("halvoracore.disk_file", name); }

py::object core_def(const char* name) { return disk_global("CoreDef").attr(name); }

py::object file_logger() { return local_file("logger"); }

py::object local_file(const char* name) { return disk_global("LocalFile").attr(name); }

// One megabyte is 1024 * 1024 bytes here, so a setting of 5 gives 5242880.
std::uint64_t files_limit_bytes(const char* setting) {
    py::object conf = import_attr("halvoracore.core_settings", "core_settings_glbl");
    return conf.attr(setting).cast<std::uint64_t>() * 1048576;
}

void raise_line_too_long(const LineTooLong& refusal) {
    raise(PyExc_ValueError, "Line " + std::to_string(refusal.line) + " of " + refusal.path + " is longer than the limit of " +
                                std::to_string(refusal.limit) + " bytes (setting max_csv_line_mb of [files] in core.conf)");
}

void raise_os_failure(const OsFailure& failure) {
    // PyErr_SetFromErrnoWithFilenameObject takes its error code from errno, and OSError picks the
    // subclass from that code, ENOENT giving FileNotFoundError.
    errno = failure.error;
    py::str path(failure.path);
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle type, const std::string& message, const py::error_already_set& cause) {
    py::object error = type(message);
    // An instance is created first because the cause is set on the exception object. Setting
    // __cause__ also stops the traceback from printing the implicit context.
    error.attr("__cause__") = cause.value();
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

bool is_regular_file(py::handle path) { return import_attr("os.path", "isfile")(path).cast<bool>(); }

py::object reading_encoding(py::handle encoding) {
    // Just the exact name "ascii" is widened; another spelling such as "US-ASCII" is returned as
    // it came.
    if (py::isinstance<py::str>(encoding) && encoding.cast<std::string>() == "ascii") return py::str("utf-8");
    return py::reinterpret_borrow<py::object>(encoding);
}

// Decodes all 128 ASCII bytes and compares the outcome with the input. UTF-16 fails because it
// pairs the bytes into 64 characters; an unknown encoding name raises in decode and also gives
// false.
bool ascii_compatible(py::handle encoding) {
    static const std::string ascii = [] {
        std::string all(128, '\0');
        for (int b = 0; b < 128; ++b) all[b] = static_cast<char>(b);
        return all;
    }();
    try {
        return py::bytes(ascii).attr("decode")(encoding).cast<std::string>() == ascii;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

py::dict engine_options(const py::dict& options, const char* engine) {
    if (std::string(engine) == "c" || !options.contains("float_precision")) return options;
    // The copy keeps float_precision in the caller's dict, which may still be used for a C engine
    // read. pandas raises an error if the python engine is given that option.
    py::dict python_options = options.attr("copy")();
    PyDict_DelItemString(python_options.ptr(), "float_precision");
    return python_options;
}

py::object read_csv_with_fallback(py::handle source, const py::dict& options, bool* by_python) {
    py::object read_csv = import_attr("pandas", "read_csv");
    if (by_python) *by_python = false;
    try {
        return read_csv(source, py::arg("engine") = "c", **options);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    // Set before the second read, so the flag is true even when that read raises.
    if (by_python) *by_python = true;
    return read_csv(source, py::arg("engine") = "python", **engine_options(options, "python"));
}

namespace {

// Feeds the file's bytes to `use`, block by block.
template <class Use>
void each_block(const std::string& name, Use&& use) {
    constexpr std::uint64_t block = 4u << 20;
    BlockFile file(name);
    std::string data(block, '\0');
    // A file of 10 MiB is read at offsets 0, 4194304 and 8388608, the last block holding 2097152
    // bytes. The buffer is reused, so `use` must not keep the pointer after it returns.
    for (std::uint64_t offset = 0; offset < file.size(); offset += block)
        use(data.data(), static_cast<std::size_t>(file.read_into(offset, data.data(), block)));
}

std::string path_text(py::handle path) { return py::str(import_attr("os", "fspath")(path)).cast<std::string>(); }

}  // namespace

NumberScan scan_file_numbers(py::handle path, py::handle encoding) {
    if (!ascii_compatible(encoding)) return NumberScan{};
    const std::string name = path_text(path);
    return without_gil([&] {
        NumberScanner scanner;
        each_block(name, [&](const char* data, std::size_t size) { scanner.feed(data, size); });
        return scanner.result();
    });
}

void add_file_text(CsvSource& source, py::handle path) {
    const std::string name = path_text(path);
    // The closures run after this function has returned, so they hold their own copy of the path
    // and open the file anew on each call.
    source.text = [name](const TextSink& sink) { each_block(name, sink); };
    source.range = [name](std::uint64_t from, std::uint64_t to, const TextSink& sink) {
        constexpr std::uint64_t block = 4u << 20;
        BlockFile file(name);
        std::string data(block, '\0');
        for (std::uint64_t offset = from; offset < to; offset += block) {
            // Reads the half-open range from `from` to `to`: for 0 to 5000000 the blocks are
            // 4194304 and 805696 bytes. A read of 0 bytes ends the loop if the file is shorter
            // than the range.
            const std::uint64_t got = file.read_into(offset, data.data(), std::min(block, to - offset));
            if (got == 0) break;
            sink(data.data(), static_cast<std::size_t>(got));
        }
    };
    source.size = without_gil([&] { return BlockFile(name).size(); });
}

py::object read_whole_csv(py::handle path, const py::dict& options, bool& by_python) {
    if (!by_python) {
        bool misread = false;
        std::thread checking;
        if (ascii_compatible(options["encoding"])) {
            // The path is turned into text in the capture, on the calling thread, because that
            // needs the GIL. The thread itself does byte work alone, so joining it with the GIL
            // held does not deadlock. An exception leaving a thread's function would end the
            // process, hence the catch-all inside.
            checking = std::thread([&misread, name = path_text(path)] {
                try {
                    BlankAfterLoneCr blank_after_cr;
                    each_block(name, [&](const char* data, std::size_t size) { blank_after_cr.feed({data, size}); });
                    misread = blank_after_cr.found();
                } catch (...) {
                    misread = true;  // pandas' python engine then reports what is wrong with the file
                }
            });
        }
        py::object df;
        try {
            df = read_csv_with_fallback(path, options, &by_python);
        } catch (...) {
            // Destroying a joinable std::thread ends the process, and the thread writes to the
            // local `misread`; both require the join before leaving on the error path.
            if (checking.joinable()) checking.join();
            throw;
        }
        if (checking.joinable()) checking.join();
        // `misread` may be read only after the join. If the fallback already used the python
        // engine, its frame stands; otherwise a misread text drops the frame and is read again
        // below.
        if (by_python || !misread) return df;
        by_python = true;
    }
    return import_attr("pandas", "read_csv")(path, py::arg("engine") = "python", **engine_options(options, "python"));
}

double now_seconds() {
    // The clock's starting point is unspecified, so only the difference between two calls has a
    // meaning.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace hlv::disk_file
