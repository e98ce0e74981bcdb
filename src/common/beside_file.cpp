#include "common/beside_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>

#include "common/errors.hpp"
#include "common/path_arg.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 8;

std::string random_part() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string out;
    for (std::size_t i = 0; i < kRandomLength; ++i) out += kAlphabet[pick(engine)];
    return out;
}

bool is_random_part(const std::string& text) {
    if (text.size() != kRandomLength) return false;
    for (char c : text) {
        if (std::string(kAlphabet).find(c) == std::string::npos) return false;
    }
    return true;
}

[[noreturn]] void raise_errno(int error, py::handle filename) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the file open at `fd`.
bool still_named(int fd, const std::string& path) {
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && same_file(held, named);
}

// A temporary of `base` in the folder open at `dir` that no live save holds:
// this user's, a plain file with no permissions beyond the owner's reading
// and writing, and not locked.  A save killed while setting its temporary up
// leaves one that is not yet owner-only (an earlier version made it with no
// permissions at all): it is made readable to be tested.  A live save that
// loses its temporary before locking it makes another (BesideFile), so the
// test takes nothing a save goes on with.
void remove_if_left_over(int dir, const char* name) {
    struct stat entry {};
    if (fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(entry.st_mode) || entry.st_uid != geteuid() || (entry.st_mode & 07777 & ~0600) != 0) return;
    if ((entry.st_mode & 0400) == 0 && fchmodat(dir, name, 0600, 0) != 0) return;
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && same_file(entry, opened)) unlinkat(dir, name, 0);
    close(fd);
}

// Leftovers are a convenience to clear, so any failure here is passed over.
void remove_leftovers(const std::string& folder, const std::string& base) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    const std::string prefix = base + ".";
    while (dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || !is_random_part(name.substr(prefix.size()))) continue;
        remove_if_left_over(dirfd(listing), item->d_name);
    }
    closedir(listing);
}

// The process's umask, read without changing it where Linux tells it.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

py::object split_part(const char* name, py::handle path) { return import_attr("os.path", name)(path); }

}  // namespace

BesideFile::BesideFile(py::handle target, py::handle stem) : target_(py::reinterpret_borrow<py::object>(target)) {
    py::object stem_path = import_attr("os", "fspath")(stem);
    const bool as_bytes = py::isinstance<py::bytes>(stem_path);
    const std::string stem_bytes = fs_bytes(stem_path);
    std::string folder = fs_bytes(split_part("dirname", stem_path));
    if (folder.empty()) folder = ".";
    remove_leftovers(folder, fs_bytes(split_part("basename", stem_path)));
    for (int attempt = 0; !created(stem_bytes + "." + random_part(), as_bytes); ++attempt) {
        if (attempt >= 100) raise_errno(EEXIST, temp_);
    }
}

// Whether `name` is now this save's temporary: created here, locked, and
// still named so.  False where the name was taken, or where another save
// took the new file for a leftover before it was locked (and removes it).
bool BesideFile::created(const std::string& name, bool as_bytes) {
    py::bytes name_bytes(name);
    temp_ = as_bytes ? py::object(name_bytes) : import_attr("os", "fsdecode")(name_bytes);
    temp_name_ = name;
    fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        if (errno != EEXIST) raise_errno(errno, temp_);
        return false;
    }
    const bool locked = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) {
        const int error = errno;
        discard();
        raise_errno(error, temp_);
    }
    if (!locked || !still_named(fd_, temp_name_)) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    // Owner-only whatever the umask took away.
    if (fchmod(fd_, 0600) != 0) {
        const int error = errno;
        discard();
        raise_errno(error, temp_);
    }
    return true;
}

BesideFile::~BesideFile() { discard(); }

py::object BesideFile::open(const char* mode, const char* encoding, const char* newline) {
    py::object encoding_arg = encoding ? py::object(py::str(encoding)) : py::object(py::none());
    py::object newline_arg = newline ? py::object(py::str(newline)) : py::object(py::none());
    file_ = import_attr("os", "fdopen")(fd_, mode, py::arg("encoding") = encoding_arg,
                                         py::arg("newline") = newline_arg, py::arg("closefd") = false);
    return file_;
}

// Everything but the rename: the data synced, the name checked, the mode set.
void BesideFile::finish_writing(FinalMode mode) {
    if (file_) {
        py::object file = std::move(file_);
        file.attr("close")();
    }
    int synced;
    {
        py::gil_scoped_release released;
        synced = fsync(fd_);
    }
    if (synced != 0) raise_errno(errno, temp_);
    if (!still_named(fd_, temp_name_)) {
        raise(PyExc_OSError, "The temporary file " + py::repr(temp_).cast<std::string>() +
                                 " was removed or replaced before the save could finish");
    }
    const mode_t final_mode = mode == FinalMode::Private ? 0600 : (0666 & ~current_umask());
    if (fchmod(fd_, final_mode) != 0) raise_errno(errno, temp_);
}

void BesideFile::commit(FinalMode mode) {
    finish_writing(mode);
    import_attr("os", "replace")(temp_, target_);
    close(fd_);
    fd_ = -1;
}

bool BesideFile::commit_new(FinalMode mode) {
    finish_writing(mode);
    try {
        import_attr("os", "link")(temp_, target_, py::arg("follow_symlinks") = false);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileExistsError)) throw;
        return false;
    }
    discard();
    return true;
}

void BesideFile::discard() noexcept {
    if (fd_ < 0) return;
    if (file_) {
        try {
            file_.attr("close")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("closing a temporary file given up");
        }
        file_ = py::object();
    }
    if (still_named(fd_, temp_name_)) unlink(temp_name_.c_str());
    close(fd_);
    fd_ = -1;
}

py::object suffixed(py::handle path, const char* suffix) {
    py::object text = import_attr("os", "fspath")(path);
    if (py::isinstance<py::bytes>(text)) return text + py::bytes(suffix);
    return text + py::str(suffix);
}

void replace_beside(py::handle target, py::handle stem, py::handle data, FinalMode mode) {
    BesideFile temp(target, stem);
    py::object file = temp.open("wb");
    file.attr("write")(data);
    temp.commit(mode);
}

bool place_beside(py::handle target, py::handle stem, py::handle data, FinalMode mode) {
    BesideFile temp(target, stem);
    py::object file = temp.open("wb");
    file.attr("write")(data);
    return temp.commit_new(mode);
}

}  // namespace hlv
