// One file copied the way shutil.copy does (content and permission bits),
// then given the source's modification time as both of its times; the
// system calls run without the GIL.
#pragma once
#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

// Raises the platform's OSError (FileNotFoundError, ...) naming the path
// that failed, and shutil.SameFileError for a file copied onto itself.
// Anything but a regular file goes through shutil.copy itself.
void copy_with_source_time(py::handle source, py::handle target);

}  // namespace hlv::transfer_handlers
