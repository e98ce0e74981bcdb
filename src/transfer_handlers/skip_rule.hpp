// The rule that leaves unchanged files alone: a file is unchanged when the
// first target status with exactly its target path has the same size and a
// modification time less than 1e-4 seconds away.
#pragma once
#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

// The target statuses by path, the first of equal paths alone counting.
// Built once per transfer, so each look-up is constant time: the socket
// client's index, which decides its own transfers by the same rule.
class TargetIndex {
public:
    explicit TargetIndex(py::handle statuses);
    // Whether `source` (a FileStatus) matches the target status at `target`.
    bool unchanged(py::handle source, const std::string& target) const;

private:
    py::object index_;
};

// A status record of a path that does not exist (size -1) is never a file
// to skip or send: the transfer fails with FileNotFoundError.
void refuse_missing(py::handle status);

}  // namespace hlv::transfer_handlers
