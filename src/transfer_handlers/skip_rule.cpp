#include "transfer_handlers/skip_rule.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

TargetIndex::TargetIndex(py::handle statuses) : statuses_(py::reinterpret_borrow<py::object>(statuses)) {
    for (py::handle status : statuses_) first_.emplace(text_of(status.attr("file_path")), py::reinterpret_borrow<py::object>(status));
}

py::handle TargetIndex::find(const std::string& path) const {
    auto it = first_.find(path);
    return it == first_.end() ? py::handle() : py::handle(it->second);
}

bool unchanged(py::handle source, py::handle target) {
    if (!target) return false;
    if (!py::object(source.attr("file_size")).equal(py::object(target.attr("file_size")))) return false;
    const double gap = source.attr("file_epoch").cast<double>() - target.attr("file_epoch").cast<double>();
    return std::fabs(gap) < 1e-4;
}

void refuse_missing(py::handle status) {
    py::object size = status.attr("file_size");
    if (size.equal(py::int_(-1)))
        raise(PyExc_FileNotFoundError, "Source file does not exist: " + text_of(status.attr("file_path")));
}

}  // namespace hlv::transfer_handlers
