// What the loaders and handlers share: module globals, results, logging and
// the small text conversions every family needs.
#pragma once
#include <string>

#include "common/pyclass.hpp"

namespace hlv::transfer_handlers {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.transfer_handlers";

// A global of this module (a class or an imported name), looked up at call
// time so that callers and tests can replace it.
py::object global(const char* name);

std::string text_of(py::handle obj);
bool truthy(py::handle obj);

// `OPResult(success=True)`.
py::object success_result();

// `(result, list)`, the answer of every `load`.
py::object load_answer(py::handle result, py::handle statuses);

// The debug lines of one operation, built only when the logger would emit them.
class DebugLog {
public:
    explicit DebugLog(py::handle self);
    bool on() const { return on_; }
    void operator()(const std::string& text) const;

private:
    py::object logger_;
    bool on_;
};

// Keyword arguments for a call, as (name, value) pairs.
py::dict kwargs(std::initializer_list<std::pair<const char*, py::object>> entries);

// Stores the list half of a loader's answer in the named field and returns
// the result half.
py::object keep_list(py::handle self, const char* field_name, py::handle answer);

// `load_source_file_status` of the roads that read this machine's files: the
// local listing of `source_path_list`, less what a transfer must not read (a
// link out of a source folder, a FIFO, socket or device, a broken link), by
// the socket client's upload rule, each left out logged on the handler's logger.
py::object load_readable_sources(py::handle self);

}  // namespace hlv::transfer_handlers
