/*
 * Opens the lock file and polls a non-blocking flock on it until the lock is taken, the timeout
 * passes, or an error or signal handler raises; the descriptor in fd_ then holds the lock until
 * the destructor closes it.
 */
#include "common/file_lock.hpp"

#include "common/pyutil.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace hlv {

namespace {

int open_lock_file(py::handle lock_path) {
    py::module_ os = py::module_::import("os");
    py::object flags = py::object(os.attr("O_RDWR")) | os.attr("O_CREAT") | py::getattr(os, "O_NOFOLLOW", py::int_(0)) |
                       py::getattr(os, "O_CLOEXEC", py::int_(0));
    return os.attr("open")(lock_path, flags, 0600).cast<int>();
}

[[noreturn]] void raise_timed_out(py::handle lock_path, double timeout) {
    py::str message = py::str("Another save has held the lock file {} for more than {:g} seconds; nothing was "
                              "written. Try again once that save has ended.")
                          .format(path_text(lock_path), timeout);
    PyErr_SetObject(PyExc_TimeoutError, message.ptr());
    throw py::error_already_set();
}

}  // namespace

FileLock::FileLock(py::handle lock_path, double timeout) : fd_(open_lock_file(lock_path)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    // A constructor that throws gets no destructor call, so the descriptor is closed here when the
    // wait fails.
    try {
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                PyErr_SetFromErrno(PyExc_OSError);
                throw py::error_already_set();
            }
            // Checked after a failed try, so a timeout of 0 still takes a lock that is free.
            if (Clock::now() >= deadline) raise_timed_out(lock_path, timeout);
            {
                py::gil_scoped_release released;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Runs after the scope above has taken the GIL back, which this call needs; it lets
            // Ctrl-C end the wait.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

FileLock::~FileLock() {
    // Closing the file releases the lock.
    ::close(fd_);
}

}  // namespace hlv
