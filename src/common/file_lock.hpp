// An advisory lock (flock) on a lock file, held for a scope: one
// read-change-write at a time of a file that threads and processes share,
// as `git config` keeps its own beside the file it rewrites.
//
//     hlv::FileLock lock(py::str(path) + py::str(".lock"), 30);
//     ... read the file again, change only this call's entries, write it ...
//
// - The lock file is created owner-only when missing and never opened through
//   a link.  It stays after use: a flock is released when its holder closes
//   the file or dies, so a killed holder never leaves the lock taken.
// - A flock belongs to the open file, so two threads of one process that
//   each take a FileLock exclude one another as two processes do.
// - The wait polls with the GIL released and gives up after `timeout`
//   seconds with TimeoutError naming the lock file.
// - Paths are whatever `os.open` takes (str with escaped bytes, bytes, paths).
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

class FileLock {
public:
    FileLock(py::handle lock_path, double timeout);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    int fd_ = -1;
};

}  // namespace hlv
