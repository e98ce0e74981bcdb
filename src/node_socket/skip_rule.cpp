/*
 * Scans the records in order on each call, so the cost grows with their number for each file asked
 * about.
 */
#include "node_socket/skip_rule.hpp"

#include <cmath>

#include "node_socket/support.hpp"

namespace hlv::node_socket {

bool unchanged(const std::string& path, py::handle size, py::handle epoch, py::handle others) {
    for (py::handle record : others) {
        if (text_of(record.attr("file_path")) != path) continue;
        double gap = std::fabs(epoch.cast<double>() - record.attr("file_epoch").cast<double>());
        // Epochs 100.0 and 100.00005 count as equal, 100.0 and 100.001 do not.
        return py::object(record.attr("file_size")).equal(py::reinterpret_borrow<py::object>(size)) && gap < 0.0001;
    }
    return false;
}

}  // namespace hlv::node_socket
