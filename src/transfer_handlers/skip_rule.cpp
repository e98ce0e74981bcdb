/*
 * Leaves the decision whether a file is unchanged to an index of the target's records, and turns a
 * record of a missing source into an exception.
 */
#include "transfer_handlers/skip_rule.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

TargetIndex::TargetIndex(py::handle statuses)
    : index_(import_attr("halvoracore.node_socket", "_FileStatusIndex")(statuses)) {}

bool TargetIndex::unchanged(py::handle source, const std::string& target) const {
    return truthy(index_.attr("unchanged")(target, source.attr("file_size"), source.attr("file_epoch")));
}

void refuse_missing(py::handle status) {
    py::object size = status.attr("file_size");
    // -1 marks a file that was not found; 0 is an ordinary empty file and passes.
    if (size.equal(py::int_(-1)))
        raise(PyExc_FileNotFoundError, "Source file does not exist: " + text_of(status.attr("file_path")));
}

}  // namespace hlv::transfer_handlers
