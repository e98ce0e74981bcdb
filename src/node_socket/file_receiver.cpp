/*
 * Takes the pieces of announced files, collects each file in a temporary and renames that into
 * place once the byte count fits. Records of the listing are checked and announced first; the
 * pieces then arrive while run_download_stream keeps the receiver as an attribute of the owner,
 * where receive_piece looks it up; finish comes last and settles the files no piece brought. A
 * piece for another file ends the current one, so a receiver has at most one temporary open.
 * Incoming owns that temporary, and its destructor removes it unless commit has renamed it.
 */
#include "node_socket/file_receiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/errors.hpp"
#include "common/folder_write.hpp"
#include "common/pyutil.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

[[noreturn]] void refuse(const std::string& remote, const std::string& why) {
    throw py::value_error("Refused a part of " + remote + ": " + why);
}

// The folder a target file goes into.
std::string parent_of(const std::string& local) { return local.substr(0, local.rfind('/')); }

// Stays in the target's own folder, so that the later rename does not cross file systems.
// "/d/a.txt" becomes "/d/.a.txt.part-" and 16 hex digits; the suffix buffer has one more place for
// the NUL. Each thread has its own generator, so no lock is needed.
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
    // Refers to the entry in expected_, which stays in place when the map grows; the entry must
    // outlive this object.
    const ExpectedFile& expected;
    std::string temporary;
    int fd = -1;
    long long written = 0;
    std::optional<double> epoch;

    Incoming(std::string name, const ExpectedFile& file) : remote(std::move(name)), expected(file) {
        // O_EXCL makes a name that already exists fail with EEXIST, and a new name is drawn, nine
        // tries in all; any other error is raised at once. A throw from here does not run the
        // destructor, so a file that belongs to someone else is not unlinked.
        for (int attempt = 0; fd < 0; ++attempt) {
            temporary = temporary_beside(expected.local);
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && (errno != EEXIST || attempt == 8)) raise_os_error(errno, temporary);
        }
        // A file replaced keeps the permissions the user gave it.
        struct stat old {};
        // lstat looks at the target itself: a symbolic link there is not a regular file and hands
        // on no permissions. A failing fchmod is ignored, and the file then keeps the mode it was
        // created with.
        if (::lstat(expected.local.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    }
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    // Every way out short of a finished commit ends here, and the temporary goes with it.
    ~Incoming() {
        if (fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }

    void write(const char* data, size_t size) {
        int error = 0;
        {
            // The disk may be slow, so other Python threads run meanwhile; the caller must keep
            // `data` alive and unchanged. An error is only noted inside the block and raised after
            // it, because raising needs the interpreter lock back.
            py::gil_scoped_release release;
            for (size_t done = 0; done < size && !error;) {
                // A write may take fewer bytes than offered, so the loop goes on from `done`; an
                // interrupted call is simply repeated.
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
            // Rounding down keeps the nanoseconds from going negative: 1.75 becomes 1 s and
            // 750000000 ns. The time is set after the last write, which would otherwise move it
            // again.
            double whole = std::floor(*epoch);
            const struct timespec at{static_cast<time_t>(whole), static_cast<long>((*epoch - whole) * 1e9)};
            const struct timespec times[2] = {at, at};
            if (::futimens(fd, times) != 0) raise_os_error(errno, temporary);
        }
        const int fd_now = fd;
        // Cleared before the close, so that the destructor does not close the descriptor a second
        // time when close reports an error. Such an error can be a delayed write failure, hence
        // the check before the rename.
        fd = -1;
        if (::close(fd_now) != 0) raise_os_error(errno, temporary);
        if (::rename(temporary.c_str(), expected.local.c_str()) != 0) raise_os_error(errno, expected.local);
        // The temporary name is gone now; an empty string tells the destructor there is nothing to
        // unlink.
        temporary.clear();
    }
};


namespace {

// Past the year 9999 no file system keeps the time.
constexpr double latest_time = 253402300800.0;

// A Python bool passes PyLong_Check, being a subclass of int, so it is excluded by hand.
bool is_number(py::handle value) {
    return (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr())) && !PyBool_Check(value.ptr());
}

// A size that is not a whole number, or a time that is not a number a file
// system can keep, is a ValueError naming the file.
ExpectedFile listed_file(const std::string& remote, std::string local, py::handle size, py::handle epoch) {
    auto malformed = [&](const char* what, py::handle value) {
        throw py::value_error("The listing of " + remote + " is malformed: its " + what + " is " +
                              py::repr(value).cast<std::string>());
    };
    const bool whole = PyLong_Check(size.ptr()) && !PyBool_Check(size.ptr());
    int overflow = 0;
    // On overflow the call returns -1, which would read as a file missing on the worker; only the
    // flag tells the two apart.
    const long long bytes = whole ? PyLong_AsLongLongAndOverflow(size.ptr(), &overflow) : 0;
    if (!whole || overflow) malformed("size", size);
    // Written as a negated "less than" so that NaN, which compares false with everything, is
    // refused too.
    if (!is_number(epoch) || !(epoch.cast<double>() < latest_time)) malformed("time", epoch);
    return {std::move(local), bytes, epoch.cast<double>()};
}

// A worker path as the worker's file system reads it: single separators,
// "." and ".." segments resolved ("/.." is "/").
std::string normalised(const std::string& path) {
    // Segments go on a stack that ".." pops: "/a//b/./../c" leaves a and c and gives "/a/c". A
    // trailing slash only adds an empty segment, which is dropped.
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = !path.empty() && path[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

// Text that is Unicode throughout and holds no NUL: the native file calls
// cut a name at NUL, and a lone surrogate has no bytes to stand for it.
bool storable(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return false;
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    if (!bytes) {
        // The failed conversion leaves a Python error set; it is cleared because the caller raises
        // its own ValueError.
        PyErr_Clear();
        return false;
    }
    return std::char_traits<char>::find(bytes, static_cast<size_t>(size), '\0') == nullptr;
}

}  // namespace

FileReceiver::FileReceiver(std::string folder, py::iterable requested) : folder_(std::move(folder)) {
    for (py::handle path : requested) requested_.insert(normalised(text_of(path)));
}

FileReceiver::~FileReceiver() = default;

bool FileReceiver::requested(const std::string& remote) const {
    const std::string path = normalised(remote);
    if (requested_.count(path)) return true;
    // Climbs one whole segment at a time: "/data/run/x.csv" tries "/data/run" and then "/data". A
    // requested "/data/run" therefore does not cover "/data/run2/x.csv". The loop stops before the
    // leading slash, so a requested "/" is looked up separately below.
    for (size_t at = path.rfind('/'); at != std::string::npos && at > 0; at = path.rfind('/', at - 1))
        if (requested_.count(path.substr(0, at))) return true;
    return path.size() > 1 && path[0] == '/' && requested_.count("/");
}

// The message shows the name's repr, which escapes the characters that could not be stored.
void FileReceiver::check_name(py::handle remote, const std::string& what) {
    if (!storable(remote))
        throw py::value_error("Refused " + what + " " + py::repr(remote).cast<std::string>() +
                              ": its name holds a character that cannot be stored in a file name here");
}

// Changes nothing in the receiver; the result has to be handed to expect. Both names are checked
// before they are turned into C++ strings.
ExpectedFile FileReceiver::check(py::handle remote, py::handle local, py::handle size, py::handle epoch) const {
    check_name(remote);
    check_name(local);
    const std::string name = text_of(remote);
    if (!requested(name))
        throw py::value_error("Refused the listing of " + name + ": it is not a requested path or below one");
    return listed_file(name, text_of(local), size, epoch);
}

// Keyed by the path exactly as given, not normalised, so pieces must spell it the same way.
// Announcing a path twice keeps the later record.
void FileReceiver::expect(const std::string& remote, ExpectedFile file) { expected_[remote] = std::move(file); }

void FileReceiver::close_current() {
    // Taken out of current_ first: if commit throws, the receiver is already without a current
    // file and the temporary is removed as `done` goes. Only a successful commit counts as
    // arrived.
    std::unique_ptr<Incoming> done = std::move(current_);
    done->commit();
    arrived_.insert(done->remote);
}

void FileReceiver::discard() { current_.reset(); }

void FileReceiver::piece(const std::string& remote, bool continues, std::optional<double> epoch, const char* data,
                         size_t size) {
    auto it = expected_.find(remote);
    if (it == expected_.end()) refuse(remote, "it was not asked for");
    const ExpectedFile& file = it->second;
    if (file.size < 0) refuse(remote, "it was listed as missing");
    const bool same = current_ && current_->remote == remote;
    // A piece of another file means the previous one is over; it is committed now, and if it is
    // short the error comes from here, before the new file is touched.
    if (current_ && !same) close_current();
    // A continuing piece whose file is no longer current also starts from nothing, so its missing
    // beginning shows up as a wrong size at commit.
    if (!same || !continues) {
        current_.reset();
        make_folders_below(folder_, parent_of(file.local), remote);
        current_ = std::make_unique<Incoming>(remote, file);
    }
    // Checked before writing, so no more than the listed size reaches the disk: with 8 of 10 bytes
    // written, a piece of 3 is refused and the temporary dropped.
    if (current_->written + static_cast<long long>(size) > file.size) {
        current_.reset();
        refuse(remote, "more than the " + std::to_string(file.size) + " bytes listed");
    }
    current_->write(data, size);
    // Each piece overwrites the time, even with none, so the last piece decides.
    current_->epoch = epoch;
}

// Files already moved into place stay there when a later one raises. The map has no order, so with
// several faulty files it is not fixed which one is reported.
void FileReceiver::finish() {
    if (current_) close_current();
    for (const auto& [remote, file] : expected_) {
        if (arrived_.count(remote)) continue;
        if (file.size < 0) raise(PyExc_FileNotFoundError, remote + " is missing on the worker");
        if (file.size != 0)
            throw py::value_error(remote + " is incomplete: 0 of " + std::to_string(file.size) + " bytes arrived");
        make_folders_below(folder_, parent_of(file.local), remote);
        Incoming empty(remote, file);
        // No piece brought a time for this file, so the listed one is used.
        if (file.epoch > 0) empty.epoch = file.epoch;
        empty.commit();
        arrived_.insert(remote);
    }
}

namespace {

constexpr const char* receiver_field = "_file_receiver";

// The receiver held by `owner` for the stream that runs, or nullptr.
FileReceiver* receiver_held_by(py::handle owner) {
    // The pointer returned is borrowed: it is good only while the owner's attribute, or another
    // reference, keeps the receiver alive.
    py::object held = py::getattr(owner, receiver_field, py::none());
    if (held.is_none() || !py::isinstance<FileReceiver>(held)) return nullptr;
    return &held.cast<FileReceiver&>();
}

// Holds a receiver in `owner` for the scope of one stream, so that the
// owner's part handler finds it; leaving the scope drops it.
class HeldReceiver {
public:
    // The cast comes first, so an object that is not a FileReceiver raises before the owner is
    // changed.
    HeldReceiver(py::handle owner, py::handle receiver) : owner_(owner), receiver_(receiver.cast<FileReceiver&>()) {
        owner_.attr(receiver_field) = receiver;
    }
    HeldReceiver(const HeldReceiver&) = delete;
    HeldReceiver& operator=(const HeldReceiver&) = delete;
    ~HeldReceiver() {
        // Done before the attribute is cleared, so the temporary goes even if that fails. A
        // destructor must not throw, so a Python error there is reported as unraisable.
        receiver_.discard();
        try {
            owner_.attr(receiver_field) = py::none();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("dropping a file receiver");
        }
    }
    FileReceiver& get() { return receiver_; }

private:
    // Neither member holds a reference; the caller keeps both objects alive for the scope.
    py::handle owner_;
    FileReceiver& receiver_;
};

}  // namespace

void receive_piece(py::handle owner, const std::string& remote, bool continues, py::handle epoch, py::handle data) {
    FileReceiver* receiver = receiver_held_by(owner);
    if (!receiver) refuse(remote, "it was not asked for");
    std::optional<double> time;
    if (!epoch.is_none()) {
        if (!PyLong_Check(epoch.ptr()) && !PyFloat_Check(epoch.ptr()))
            refuse(remote, "its modification time is not a number: " + py::repr(epoch).cast<std::string>());
        const double seconds = epoch.cast<double>();
        if (!(seconds < latest_time)) refuse(remote, "its modification time is out of range: " + std::to_string(seconds));
        // Zero or a negative number counts as no time, and commit then leaves the file the time of
        // its writing.
        if (seconds > 0) time = seconds;
    }
    Py_buffer body;
    // The buffer stays exported until the piece is written, which keeps a bytearray from being
    // resized while the interpreter lock is released. It has to be given back on the error path as
    // well.
    if (PyObject_GetBuffer(data.ptr(), &body, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    try {
        receiver->piece(remote, continues, time, static_cast<const char*>(body.buf), static_cast<size_t>(body.len));
    } catch (...) {
        PyBuffer_Release(&body);
        throw;
    }
    PyBuffer_Release(&body);
}

void run_download_stream(py::handle owner, py::handle socket, py::handle request, py::handle receiver) {
    // Set up before the request starts, because pieces come in during the call below; it is
    // destroyed last, after finish or on any error.
    HeldReceiver held(owner, receiver);
    py::object result;
    try {
        result = socket.attr("api_start_multipart_node_to_app")(request);
    } catch (py::error_already_set&) {
        socket.attr("reset_multi_part_state")();
        throw;
    }
    // A failed result skips finish, so the file in progress is discarded rather than committed.
    if (!py::bool_(result.attr("success")))
        raise(PyExc_SystemError, "Cloud not download files. " + py::str(result.attr("msg")).cast<std::string>());
    held.get().finish();
}

void bind_file_receiver(py::module_& m) {
    py::class_<FileReceiver>(m, "_FileReceiver")
        .def(py::init<std::string, py::iterable>(), py::arg("folder"), py::arg("requested"))
        .def_static("check_name", &FileReceiver::check_name, py::arg("remote"), py::arg("what") = "the listing of")
        .def(
            "check",
            [](const FileReceiver& r, py::handle remote, py::handle local, py::handle size, py::handle epoch) {
                // Only validates: the ExpectedFile is dropped and Python sees an exception or
                // None.
                r.check(remote, local, size, epoch);
            },
            py::arg("remote"), py::arg("local"), py::arg("size"), py::arg("epoch"))
        .def(
            "expect",
            [](FileReceiver& r, py::handle remote, py::handle local, py::handle size, py::handle epoch) {
                // Unlike the C++ method, the Python one runs check itself, so a record cannot be
                // announced unchecked from there.
                r.expect(text_of(remote), r.check(remote, local, size, epoch));
            },
            py::arg("remote"), py::arg("local"), py::arg("size"), py::arg("epoch"))
        .def("finish", &FileReceiver::finish);
    m.attr("_receive_download_piece") = make_function(
        Fn("_receive_download_piece").arg("owner").arg("remote").arg("continues").arg("epoch").arg("data").module(module_name),
        [](Args& a) {
            receive_piece(a[0], text_of(a[1]), truthy(a[2]), a[3], a[4]);
            return py::none();
        });
    m.attr("_run_download_stream") = make_function(
        Fn("_run_download_stream").arg("owner").arg("socket").arg("request").arg("receiver").module(module_name),
        [](Args& a) {
            run_download_stream(a[0], a[1], a[2], a[3]);
            return py::none();
        });
}

}  // namespace hlv::node_socket
