/*
 * Copies one file with direct system calls and turns the outcome into Python terms. Both paths
 * become byte strings while the GIL is held, the whole copy then runs without it, and Python
 * objects are touched again only once it is back. The unlocked part must not call Python, so its
 * result travels out as a plain record, which is then translated into a normal return, an
 * exception or a fallback to shutil.
 */
#include "transfer_handlers/file_copy.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/path_arg.hpp"
#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

namespace {

// not_regular and same_file are both decided before the target is opened, so nothing has been
// created or truncated when they are returned.
enum class Outcome { copied, not_regular, same_file, failed };

// The errno is saved at the point of failure, because closing the descriptors or taking the GIL
// back can overwrite it before the exception is built.
struct Attempt {
    Outcome outcome = Outcome::copied;
    int error = 0;
    bool at_target = false;  // which path the error belongs to
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a failed write-back, so it is checked.
    bool close() {
        int fd = fd_;
        // Given up before the result is known, so the destructor cannot close the same number
        // again; by then it may belong to a file that another thread opened.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// The null offsets make every call advance the descriptors' own positions, so sendfile and the
// read loop each carry on where the call before stopped. A reported size of 0 skips the first loop
// and leaves all the content to the second.
bool copy_bytes(int in, int out, off_t size) {
    for (off_t left = size; left > 0;) {
        ssize_t sent = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        // These errors mean that this kernel or pair of file systems cannot do the copy this way.
        // sendfile serves this round only; the next one tries copy_file_range first again.
        if (sent < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            sent = ::sendfile(out, in, nullptr, static_cast<size_t>(left));
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (sent == 0) break;  // the file shrank while it was copied
        left -= sent;
    }
    // Whatever was appended after the size was read comes along too.
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next call
        // offers the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR) return false;
            if (put > 0) done += put;
        }
    }
    return true;
}

Attempt attempt_copy(const std::string& source, const std::string& target) {
    auto fail = [](bool at_target) { return Attempt{Outcome::failed, errno, at_target}; };
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(false);
    struct stat from {};
    if (::fstat(in.get(), &from) != 0) return fail(false);
    if (!S_ISREG(from.st_mode)) return {Outcome::not_regular};
    struct stat existing {};
    // Device and inode also match when the target is a hard or symbolic link to the source. The
    // test has to come before the open below, whose O_TRUNC would empty the source.
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == from.st_dev && existing.st_ino == from.st_ino)
        return {Outcome::same_file};
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return fail(true);
    if (!copy_bytes(in.get(), out.get(), from.st_size)) return fail(true);
    // The mode given to open is reduced by the umask and ignored for a file that already exists,
    // so the bits are set explicitly.
    if (::fchmod(out.get(), from.st_mode & 07777) != 0) return fail(true);
    const struct timespec times[2] = {from.st_mtim, from.st_mtim};
    // Set after the last write, since writing would move the modification time again.
    if (::futimens(out.get(), times) != 0) return fail(true);
    if (!out.close()) return fail(true);
    return {};
}

}  // namespace

void copy_with_source_time(py::handle source, py::handle target) {
    const std::string from = hlv::fs_bytes(source), to = hlv::fs_bytes(target);
    Attempt attempt;
    {
        py::gil_scoped_release release;
        attempt = attempt_copy(from, to);
    }
    switch (attempt.outcome) {
        case Outcome::copied:
            return;
        case Outcome::same_file: {
            py::object error = import_attr("shutil", "SameFileError");
            py::object text = py::str("{!r} and {!r} are the same file").attr("format")(source, target);
            PyErr_SetObject(error.ptr(), error(text).ptr());
            throw py::error_already_set();
        }
        case Outcome::not_regular: {
            // shutil.copy does not carry times over, so they are set afterwards, in whole
            // nanoseconds to avoid float rounding.
            global("shutil").attr("copy")(source, target);
            py::object modified = import_attr("os", "stat")(source).attr("st_mtime_ns");
            py::dict ns;
            ns["ns"] = py::make_tuple(modified, modified);
            import_attr("os", "utime")(target, **ns);
            return;
        }
        case Outcome::failed:
            // The Python call below reads errno to choose the OSError subclass, so the saved value
            // is put back first.
            errno = attempt.error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, (attempt.at_target ? target : source).ptr());
            throw py::error_already_set();
    }
}

}  // namespace hlv::transfer_handlers
