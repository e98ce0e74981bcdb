/*
 * Turns a peer's listing and its stream of pieces into finished files. listed_file checks each
 * announced entry, a FileReceiver is built from the map of them, and HeldReceiver parks it on a
 * Python object where receiver_held_by can find it. receive_piece checks a message and hands it to
 * piece, which keeps at most one file open in current_. After the last piece finish has to be
 * called, since it commits the file still open and looks for announced files that did not come.
 */
#include "common/file_receiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

[[noreturn]] void raise_os_error(int error, const std::string& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

[[noreturn]] void refuse(const std::string& remote, const std::string& why) {
    throw py::value_error("Refused a part of " + remote + ": " + why);
}

// Creates the folders between `folder` and the parent of `local`; an existing
// one that is a link would lead the write elsewhere, so it is refused.
void prepare_parent(const std::string& folder, const std::string& local, const std::string& remote) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        import_attr("os", "makedirs")(py::str(folder), py::arg("exist_ok") = true);
    // With folder /data and local /data/a/b.txt the search starts at index 6 and finds the slash
    // at 7, so step is /data/a; the file's own name is not checked.
    for (size_t at = local.find('/', folder.size() + 1); at != std::string::npos; at = local.find('/', at + 1)) {
        const std::string step = local.substr(0, at);
        if (::lstat(step.c_str(), &st) != 0) {
            if (errno != ENOENT) raise_os_error(errno, step);
            // EEXIST means the entry appeared since the lstat above; the second lstat then fills
            // st with what stands there, for the two checks below.
            if (::mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) raise_os_error(errno, step);
            if (::lstat(step.c_str(), &st) != 0) raise_os_error(errno, step);
        }
        if (S_ISLNK(st.st_mode)) throw py::value_error("Refused to write " + remote + " through the link " + step);
        if (!S_ISDIR(st.st_mode)) raise_os_error(ENOTDIR, step);
    }
}

// For /data/b.txt gives /data/.b.txt.part- and 16 hex digits, which with the closing NUL fill
// suffix. Sharing the target's folder lets commit rename instead of copy.
std::string temporary_beside(const std::string& local) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const size_t slash = local.rfind('/');
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    return local.substr(0, slash + 1) + "." + local.substr(slash + 1) + ".part-" + suffix;
}

}  // namespace

// The file being received: its temporary twin, open for writing.
struct FileReceiver::Incoming {
    std::string remote;
    // Refers into the receiver's expected_ map, which must outlive this object: expected_ is
    // declared before current_ and so destroyed after it.
    const ExpectedFile& expected;
    std::string temporary;
    int fd = -1;
    long long written = 0;
    std::optional<double> epoch;

    Incoming(std::string name, const ExpectedFile& file) : remote(std::move(name)), expected(file) {
        // O_EXCL fails on an existing name, so a taken one leads to a new random one, up to nine
        // tries (attempts 0 to 8). Other errors end the loop at once.
        for (int attempt = 0; fd < 0; ++attempt) {
            temporary = temporary_beside(expected.local);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && (errno != EEXIST || attempt == 8)) raise_os_error(errno, temporary);
        }
        // A file replaced keeps the permissions the user gave it.
        struct stat old {};
        if (::lstat(expected.local.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    // commit sets fd to -1 before its close and empties temporary after its rename, so a
    // descriptor is not closed twice and only a file that was not moved into place is unlinked.
    ~Incoming() {
        if (fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }

    void write(const char* data, size_t size) {
        // The error is kept here and raised after the block, since setting a Python exception
        // needs the GIL and taking it back may change errno.
        int error = 0;
        {
            py::gil_scoped_release release;
            for (size_t done = 0; done < size && !error;) {
                ssize_t put = ::write(fd, data + done, size - done);
                if (put >= 0) done += static_cast<size_t>(put);
                else if (errno != EINTR) error = errno;
            }
        }
        if (error) raise_os_error(error, temporary);
        written += static_cast<long long>(size);
    }

    // Moves the complete file over its target, with its time.
    void commit() {
        if (written != expected.size)
            throw py::value_error(remote + " is incomplete: " + std::to_string(written) + " of " +
                                  std::to_string(expected.size) + " bytes arrived");
        if (epoch) {
            // floor splits 12.25 into 12 seconds and 250000000 nanoseconds. The time is set after
            // the last write, which would otherwise move it again.
            double whole = std::floor(*epoch);
            const struct timespec at{static_cast<time_t>(whole), static_cast<long>((*epoch - whole) * 1e9)};
            const struct timespec times[2] = {at, at};
            if (::futimens(fd, times) != 0) raise_os_error(errno, temporary);
        }
        const int fd_now = fd;
        fd = -1;
        if (::close(fd_now) != 0) raise_os_error(errno, temporary);
        if (::rename(temporary.c_str(), expected.local.c_str()) != 0) raise_os_error(errno, expected.local);
        temporary.clear();
    }
};

FileReceiver::FileReceiver(std::string folder, std::unordered_map<std::string, ExpectedFile> expected)
    : folder_(std::move(folder)), expected_(std::move(expected)) {}

FileReceiver::~FileReceiver() = default;

// Needs current_ to be set. It is emptied first, so when commit throws, done still removes the
// temporary file and arrived_ does not get the name.
void FileReceiver::close_current() {
    std::unique_ptr<Incoming> done = std::move(current_);
    done->commit();
    arrived_.insert(done->remote);
}

void FileReceiver::piece(const std::string& remote, bool continues, std::optional<double> epoch, const char* data,
                         size_t size) {
    auto it = expected_.find(remote);
    if (it == expected_.end()) refuse(remote, "it was not asked for");
    const ExpectedFile& file = it->second;
    if (file.size < 0) refuse(remote, "it was listed as missing");
    const bool same = current_ && current_->remote == remote;
    if (current_ && !same) close_current();
    // A piece of another file has just committed the current one, which throws if it was short. A
    // restart of the same file drops its temporary and what was written to it.
    if (!same || !continues) {
        current_.reset();
        prepare_parent(folder_, file.local, remote);
        current_ = std::make_unique<Incoming>(remote, file);
    }
    // Checked before writing: with 10 bytes listed and 8 written, a piece of 2 passes, while one
    // of 3 makes 11 and the temporary is dropped.
    if (current_->written + static_cast<long long>(size) > file.size) {
        current_.reset();
        refuse(remote, "more than the " + std::to_string(file.size) + " bytes listed");
    }
    current_->write(data, size);
    current_->epoch = epoch;
}

void FileReceiver::finish() {
    if (current_) close_current();
    for (const auto& [remote, file] : expected_) {
        if (arrived_.count(remote)) continue;
        if (file.size != 0)
            throw py::value_error(remote + " is incomplete: 0 of " + std::to_string(file.size) + " bytes arrived");
        prepare_parent(folder_, file.local, remote);
        Incoming empty(remote, file);
        if (file.epoch > 0) empty.epoch = file.epoch;
        empty.commit();
        arrived_.insert(remote);
    }
}

namespace {

// Past the year 9999 no file system keeps the time.
constexpr double latest_time = 253402300800.0;

bool is_number(py::handle value) {
    return (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) && !PyBool_Check(value.ptr());
}

}  // namespace

ExpectedFile listed_file(const std::string& remote, std::string local, py::handle size, py::handle epoch) {
    auto malformed = [&](const char* what, py::handle value) {
        throw py::value_error("The listing of " + remote + " is malformed: its " + what + " is " +
                              py::repr(value).cast<std::string>());
    };
    const bool whole = PyLong_Check(size.ptr()) && !PyBool_Check(size.ptr());
    int overflow = 0;
    const long long bytes = whole ? PyLong_AsLongLongAndOverflow(size.ptr(), &overflow) : 0;
    if (!whole || overflow) malformed("size", size);
    // Written as a negated less-than so that NaN, for which the comparison is false, is refused
    // too.
    if (!is_number(epoch) || !(epoch.cast<double>() < latest_time)) malformed("time", epoch);
    return {std::move(local), bytes, epoch.cast<double>()};
}

namespace {

// receiver_held_by compares this name before it casts, so some other object in the attribute gives
// nullptr, not a wrong cast.
constexpr const char* capsule_name = "hlv.FileReceiver";

}  // namespace

HeldReceiver::HeldReceiver(py::handle owner, const char* name, std::unique_ptr<FileReceiver> receiver)
    : owner_(owner), name_(name), receiver_(receiver.get()) {
    // Ownership passes to the capsule, whose destructor deletes the receiver. receiver_ is a plain
    // pointer, valid only while something keeps the capsule alive.
    py::capsule held(receiver.release(), capsule_name, [](PyObject* capsule) {
        delete static_cast<FileReceiver*>(PyCapsule_GetPointer(capsule, capsule_name));
    });
    owner_.attr(name_) = held;
}

HeldReceiver::~HeldReceiver() {
    try {
        // Drops the attribute's reference to the capsule. An error is only reported, since an
        // exception leaving a destructor ends the program.
        owner_.attr(name_) = py::none();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("dropping a file receiver");
    }
}

FileReceiver* receiver_held_by(py::handle owner, const char* name) {
    py::object held = py::getattr(owner, name, py::none());
    if (!PyCapsule_IsValid(held.ptr(), capsule_name)) return nullptr;
    return static_cast<FileReceiver*>(PyCapsule_GetPointer(held.ptr(), capsule_name));
}

void receive_piece(FileReceiver* receiver, const std::string& remote, bool continues, py::handle epoch,
                   py::handle data) {
    if (!receiver) refuse(remote, "it was not asked for");
    std::optional<double> time;
    if (!epoch.is_none()) {
        if (!PyLong_Check(epoch.ptr()) && !PyFloat_Check(epoch.ptr()))
            refuse(remote, "its modification time is not a number: " + py::repr(epoch).cast<std::string>());
        const double seconds = epoch.cast<double>();
        if (!(seconds < latest_time)) refuse(remote, "its modification time is out of range: " + std::to_string(seconds));
        // Zero or less counts as no time, and commit then leaves the file's time alone.
        if (seconds > 0) time = seconds;
    }
    Py_buffer body;
    // The view keeps the bytes in place while write runs with the GIL released, so it has to be
    // given back on the throwing way out too.
    if (PyObject_GetBuffer(data.ptr(), &body, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    try {
        receiver->piece(remote, continues, time, static_cast<const char*>(body.buf), static_cast<size_t>(body.len));
    } catch (...) {
        PyBuffer_Release(&body);
        throw;
    }
    PyBuffer_Release(&body);
}

void run_download_stream(py::handle socket, py::handle request) {
    py::object result;
    try {
        result = socket.attr("api_start_multipart_node_to_app")(request);
    } catch (py::error_already_set&) {
        socket.attr("reset_multi_part_state")();
        throw;
    }
    if (!py::bool_(result.attr("success")))
        raise(PyExc_SystemError, "Cloud not download files. " + py::str(result.attr("msg")).cast<std::string>());
}

}  // namespace hlv
