// Files that arrive piece by piece from a worker into a local folder.  Each is
// written under a temporary name beside its target and moved over the target
// only when it holds exactly the size the worker listed, so a broken or
// lying worker leaves the previous copy as it was.  Only listed files at or
// below a requested path are taken, and nothing is written through a
// symbolic link below the folder (a link standing at a target is replaced
// itself, its target left alone).
//
// The socket client's download and the transfer handler's download both
// receive through this class: the handler reaches it as `_FileReceiver`,
// `_run_download_stream` and `_receive_download_piece` of this module.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/pyclass.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

struct ExpectedFile {
    std::string local;  // absolute target path below the folder
    long long size;     // listed size in bytes; negative for a file missing on the worker
    double epoch;       // modification time listed, for files no piece brings (<= 0: none)
};

class FileReceiver {
public:
    // `folder` is absolute; `requested` holds the worker paths asked for.
    FileReceiver(std::string folder, py::iterable requested);
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;
    ~FileReceiver();

    // A worker path whose name this system cannot store (NUL, text that is
    // not Unicode) is a ValueError naming it, as "Refused <what> <path>: ...";
    // checked before any path rule reads it.
    static void check_name(py::handle remote, const std::string& what = "the listing of");

    // One record of the worker's listing, to land at `local`: a name that
    // cannot be stored, a path that is neither a requested path nor below
    // one, a size that is not a whole number, or a time that is not a number
    // a file system can keep, is a ValueError naming the file, before
    // anything is written.
    ExpectedFile check(py::handle remote, py::handle local, py::handle size, py::handle epoch) const;

    // Announces a checked file as one to come.
    void expect(const std::string& remote, ExpectedFile file);

    // One piece of `remote`.  A piece that continues the file being received
    // is appended to it; any other piece starts the file anew, never on top of
    // what is on disk.  `epoch` (seconds, > 0) is the time the file gets when
    // this piece is its last.  Raises ValueError for a file not announced or
    // more bytes than announced, OSError when the disk refuses.
    void piece(const std::string& remote, bool continues, std::optional<double> epoch, const char* data, size_t size);

    // The worker said the transfer is over: the last file is moved into place,
    // announced empty files that no piece brought are created, a file listed
    // as missing is a FileNotFoundError, and a file that did not come, or came
    // short, is a ValueError.
    void finish();

    // Drops the file being received, if any: its temporary twin goes.
    void discard();

private:
    struct Incoming;
    void close_current();
    bool requested(const std::string& remote) const;

    std::string folder_;
    std::unordered_set<std::string> requested_;  // normalised worker paths
    std::unordered_map<std::string, ExpectedFile> expected_;
    std::unordered_set<std::string> arrived_;
    std::unique_ptr<Incoming> current_;
};

// A piece as a worker's message gives it, for the receiver that `owner` holds
// while `run_download_stream` runs (none: the piece is refused).  `epoch` is
// None (no time) or a number of seconds, anything else is a ValueError naming
// `remote`; `data` is any bytes-like object, written before this returns.
void receive_piece(py::handle owner, const std::string& remote, bool continues, py::handle epoch, py::handle data);

// Runs a download request's stream on `socket` to its end, with `receiver`
// (a `_FileReceiver`) held by `owner`, whose part handler hands the pieces
// on, and finishes it.  A failed result is SystemError "Cloud not download
// files. <msg>".  A stream broken off leaves unread parts behind and the
// stream state set, which would take the next reply on this socket for a
// part: the state is reset before the error goes on.  However it ends, the
// receiver is dropped, and with it an unfinished temporary file.
void run_download_stream(py::handle owner, py::handle socket, py::handle request, py::handle receiver);

void bind_file_receiver(py::module_& m);

}  // namespace hlv::node_socket
