// The rule that leaves unchanged files alone: a file is unchanged when the
// first target status with exactly its target path has the same size and a
// modification time less than 1e-4 seconds away.
#pragma once
#include <unordered_map>

#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

// The target statuses by path, the first of equal paths alone counting.
// Built once per transfer, so each look-up is constant time.
class TargetIndex {
public:
    TargetIndex() = default;
    explicit TargetIndex(py::handle statuses);
    // The status with this path, or a null handle.
    py::handle find(const std::string& path) const;

private:
    py::object statuses_;
    std::unordered_map<std::string, py::object> first_;
};

// Whether `source` (a FileStatus) matches `target` (a FileStatus or null).
bool unchanged(py::handle source, py::handle target);

// A status record of a path that does not exist (size -1) is never a file
// to skip or send: the transfer fails with FileNotFoundError.
void refuse_missing(py::handle status);

}  // namespace hlv::transfer_handlers
