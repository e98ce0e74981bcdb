// Writing a file beside its target and renaming it in, the one way every
// save puts a whole file under its final name.
//
//     hlv::BesideFile temp(target, hlv::suffixed(target, ".tmp"));
//     df.attr("to_csv")(temp.open("w", "utf-8"), ...);  // or a writer given temp.path()
//     temp.commit(hlv::FinalMode::Usual);
//
// or, for data already whole in memory:
//
//     hlv::replace_beside(target, stem, py::bytes(...), hlv::FinalMode::Private);
//
// - The temporary file is `stem` + "." + eight random letters or digits, in
//   the folder of `stem` (give a stem beside the target: the rename must not
//   cross file systems).  It is created with O_CREAT | O_EXCL | O_NOFOLLOW,
//   so every save has its own and none is ever opened through a link planted
//   at its name; it is owner-only (0600) while it exists.
// - The save holds an exclusive flock on it until it is renamed in.  Before
//   creating its own, a save removes earlier temporaries of the same stem
//   that are this user's, owner-only (or less) and unlocked: leftovers of
//   killed saves, wherever they were killed.  A save whose new temporary is
//   removed so before it locks it makes another.
// - `commit` flushes and closes what `open` gave, syncs the data to disk,
//   checks that the temporary name still names the file created here (it was
//   removed or replaced → OSError, never a success), sets the final mode and
//   calls `os.replace(temporary, target)`: the last rename wins and the target
//   is always one save's whole file.  `os.replace` replaces a file, a link or
//   a FIFO at the target without opening it, and refuses a folder.
// - `commit_new` does the same but puts the file in only where nothing is at
//   the target yet (a hard link, which never replaces): a first copy that
//   must not overwrite what another process saved there a moment earlier.
//   It answers false, with the temporary removed, when something was there.
// - Without a commit (the write failed), the destructor removes the
//   temporary file, if it is still the one created here; the target is as
//   it was.
// - Paths are whatever `os.fspath` takes (str, bytes, path objects); `path()`
//   is of the type of `stem`.
#pragma once
#include <string>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

enum class FinalMode {
    Usual,    // 0666 less the umask, as a file any program creates
    Private,  // 0600, for files that hold secrets
};

class BesideFile {
public:
    BesideFile(py::handle target, py::handle stem);
    BesideFile(const BesideFile&) = delete;
    BesideFile& operator=(const BesideFile&) = delete;
    ~BesideFile();

    // The temporary file's path, for writers that want a path.
    const py::object& path() const { return temp_; }
    // A file object over the temporary file (`os.fdopen` of it, text when
    // `encoding` is given, with `newline` as `open` takes it); at most once.
    py::object open(const char* mode, const char* encoding = nullptr, const char* newline = nullptr);
    void commit(FinalMode mode);
    bool commit_new(FinalMode mode);

private:
    bool created(const std::string& name, bool as_bytes);
    void finish_writing(FinalMode mode);
    void discard() noexcept;

    py::object target_;
    py::object temp_;
    std::string temp_name_;
    py::object file_;
    int fd_ = -1;
};

// `os.fspath(path)` with `suffix` appended, str or bytes as the path is.
py::object suffixed(py::handle path, const char* suffix);

// The whole of `data` (bytes) written and renamed in through a BesideFile.
void replace_beside(py::handle target, py::handle stem, py::handle data, FinalMode mode);
// The same through `commit_new`: false when something was at the target.
bool place_beside(py::handle target, py::handle stem, py::handle data, FinalMode mode);

}  // namespace hlv
