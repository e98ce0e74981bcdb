// What the local file services share: module globals, the class logger,
// and running byte-level work without the GIL.
#pragma once
#include <functional>
#include <optional>

#include "common/csv_numbers.hpp"
#include "common/pyclass.hpp"
#include "disk_file/block_file.hpp"
#include "disk_file/line_bound.hpp"

namespace hlv::disk_file {

// A global of this module (a class or an imported neighbour), looked up at
// call time so that callers and tests can replace it.
py::object disk_global(const char* name);

// An attribute of CoreDef, read each time it is needed.
py::object core_def(const char* name);

// LocalFile.logger, read at call time.
py::object file_logger();

// `LocalFile.<name>`: the class's own services, as the Python form would call them.
py::object local_file(const char* name);

// A limit of the [files] settings, given in megabytes, in bytes.
std::uint64_t files_limit_bytes(const char* setting);

// The platform's error for a failed system call (FileNotFoundError, ...).
[[noreturn]] void raise_os_failure(const OsFailure& failure);

// The ValueError that names the line and the limit.
[[noreturn]] void raise_line_too_long(const LineTooLong& refusal);

// Runs `work` with the GIL released; an OsFailure or a LineTooLong becomes
// the Python error.
template <class Work>
auto without_gil(Work&& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    std::optional<OsFailure> failure;
    std::optional<LineTooLong> too_long;
    {
        py::gil_scoped_release release;
        try {
            result.emplace(work());
        } catch (const OsFailure& e) {
            failure = e;
        } catch (const LineTooLong& e) {
            too_long = e;
        }
    }
    if (failure) raise_os_failure(*failure);
    if (too_long) raise_line_too_long(*too_long);
    return std::move(*result);
}

// Runs `body`, then `resource.close()` on every path, as a `with` block would.
template <class Body>
auto closing(py::handle resource, Body&& body) -> decltype(body()) {
    try {
        auto result = body();
        resource.attr("close")();
        return result;
    } catch (py::error_already_set&) {
        resource.attr("close")();
        throw;
    }
}

// Raises `type(message)` with `cause` as its __cause__.
[[noreturn]] void raise_from(py::handle type, const std::string& message, const py::error_already_set& cause);

// Python's `str(value)`.
std::string text_of(py::handle value);

// Whether `path` names an existing regular file (links followed).
bool is_regular_file(py::handle path);

// The encoding a load reads with: chardet's "ascii" widens to "utf-8", so a
// stray non-ASCII byte between the sampled blocks does not fail the load.
py::object reading_encoding(py::handle encoding);

// Whether the encoding reads the 128 ASCII bytes as themselves, so that the
// commas, quotes and line breaks of its CSV text are found by their bytes.
// The double-byte encodings qualify: their second bytes are never below 0x40.
bool ascii_compatible(py::handle encoding);

// `pandas.read_csv(source, engine="c", **options)`; after any failure the same
// read once more with the "python" engine, whose error reaches the caller.
// `by_python`, where given, is set to whether that engine made the frame.
py::object read_csv_with_fallback(py::handle source, const py::dict& options, bool* by_python = nullptr);

// The whole file at `path` read by `read_csv_with_fallback`, and by the
// "python" engine where the text is one that the "c" engine misreads
// (byte_scan.hpp), which the file's bytes tell while pandas reads them.
// Once `by_python` is set, later reads of the same file go to that engine.
py::object read_whole_csv(py::handle path, const py::dict& options, bool& by_python);

// `options` for pandas' `engine`: the python engine has no choice of float parser.
py::dict engine_options(const py::dict& options, const char* engine);

// The number scan (csv_numbers.hpp) of the file at `path`, read in blocks
// without the GIL; unscanned for an encoding whose digits are not its bytes.
NumberScan scan_file_numbers(py::handle path, py::handle encoding);

// The file's bytes as the text of `source`, read when it is fed.
void add_file_text(CsvSource& source, py::handle path);

// The longest line, in bytes, that a preview or a sample reads.
std::uint64_t csv_line_limit();

// `read_csv_with_fallback` over the file at `path` read under the line limit;
// `use` runs on pandas' result while the file is still open.  A line over the
// limit is refused at once, by either engine, with the error that names it.
// Where the bytes pandas' "c" engine has read by the end of `use` hold text
// that it misreads (byte_scan.hpp), its result or error is dropped and the
// read and `use` are made again with the "python" engine.
// `by_python` as for `read_csv_with_fallback`.
py::object read_csv_lines(py::handle path, const py::dict& options,
                          const std::function<py::object(py::handle)>& use = nullptr, bool* by_python = nullptr);

// Whether a failure of `read_csv_lines` is the refusal of a line.
bool is_line_refusal(const py::error_already_set& e);

// Seconds on a monotonic clock, for the speed figures.
double now_seconds();

// `LocalFile.extract_zip`: every entry of an archive, bounded in size and expansion.
py::object extract_zip(Args& a);

// `pandas.read_json` of the file, every number as its text wrote it where
// the table is a list of records.
py::object load_json(py::handle name);

// The frames of a folder's CSV files, one after another and numbered from 0,
// each column as the files put into one file would read (folder_join.cpp).
py::object join_csv_parts(const py::list& frames);

// The class builders of each concern of LocalFile.
void add_read_stats(ClassBuilder& cls);
void add_encoding(ClassBuilder& cls);
void add_other_stats(ClassBuilder& cls);
void add_sampling(ClassBuilder& cls);
void add_csv_loading(ClassBuilder& cls);
void add_file_status(ClassBuilder& cls);
void add_paths(ClassBuilder& cls);

void make_read_stats_record(py::module_& m);
void make_sheetdoc_file(py::module_& m);
void make_csv_lines(py::module_& m);

}  // namespace hlv::disk_file
