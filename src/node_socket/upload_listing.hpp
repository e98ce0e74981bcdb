// What of a local file status listing an upload reads.  The listing follows
// links, into folders too, and lists a FIFO, a socket or a device like a
// file.  A file below a source folder is read only when its real path stays
// inside the folder's real path, a broken link there is passed over, and a
// special file is never opened, wherever it is listed (a FIFO would block the
// read for ever).  Each file left out is logged on `logger` as it is met;
// the rest stay as listed, a missing source included.
//
// The socket client's upload and the transfer handlers' uploads both filter
// through it; the handlers reach it as `_readable_uploads` of this module.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// The FileStatus records of `statuses` to send; `sources` are the paths the
// listing was made of.
py::list readable_uploads(py::handle statuses, py::handle sources, py::handle logger);

void bind_upload_listing(py::module_& m);

}  // namespace hlv::node_socket
