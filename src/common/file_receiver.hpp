// Files that arrive piece by piece from a peer into a local folder.  Each is
// written under a temporary name beside its target and moved over the target
// only when it holds exactly the size the peer announced, so a broken or
// lying peer leaves the previous copy as it was.  Only the files announced
// are taken, and nothing is written through a symbolic link below the folder
// (a link standing at a target is replaced itself, its target left alone).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

struct ExpectedFile {
    std::string local;  // absolute target path below the folder
    long long size;     // announced size in bytes; negative for a missing file
    double epoch;       // modification time announced, for files no piece brings (<= 0: none)
};

class FileReceiver {
public:
    // `folder` is absolute; `expected` maps each announced remote name to its file.
    FileReceiver(std::string folder, std::unordered_map<std::string, ExpectedFile> expected);
    FileReceiver(const FileReceiver&) = delete;
    FileReceiver& operator=(const FileReceiver&) = delete;
    ~FileReceiver();

    // One piece of `remote`.  A piece that continues the file being received
    // is appended to it; any other piece starts the file anew, never on top of
    // what is on disk.  `epoch` (seconds, > 0) is the time the file gets when
    // this piece is its last.  Raises ValueError for a file not announced or
    // more bytes than announced, OSError when the disk refuses.
    void piece(const std::string& remote, bool continues, std::optional<double> epoch, const char* data, size_t size);

    // The peer said the transfer is over: the last file is moved into place,
    // announced empty files that no piece brought are created, and a file
    // that did not come, or came short, is a ValueError.
    void finish();

private:
    struct Incoming;
    void close_current();

    std::string folder_;
    std::unordered_map<std::string, ExpectedFile> expected_;
    std::unordered_set<std::string> arrived_;
    std::unique_ptr<Incoming> current_;
};

// The file that a peer's listing announces for `remote`, to land at `local`:
// a size that is not a whole number, or a time that is not a number a file
// system can keep, is a ValueError naming the file, before anything is planned.
ExpectedFile listed_file(const std::string& remote, std::string local, py::handle size, py::handle epoch);

// Keeps a receiver in the attribute `name` of `owner` (a capsule) for the
// scope of one transfer, so that the owner's piece handler finds it; leaving
// the scope drops it, which removes an unfinished temporary file.
class HeldReceiver {
public:
    HeldReceiver(py::handle owner, const char* name, std::unique_ptr<FileReceiver> receiver);
    HeldReceiver(const HeldReceiver&) = delete;
    HeldReceiver& operator=(const HeldReceiver&) = delete;
    ~HeldReceiver();
    FileReceiver& get() { return *receiver_; }

private:
    py::handle owner_;
    const char* name_;
    FileReceiver* receiver_;
};

// The receiver that `owner` holds in `name`, or nullptr.
FileReceiver* receiver_held_by(py::handle owner, const char* name);

// Runs a download request's stream on `socket` to its end; a failed result
// is SystemError "Cloud not download files. <msg>".  A stream broken off
// leaves unread parts behind and the stream state set, which would take the
// next reply on this socket for a part: the state is reset before the error
// goes on.
void run_download_stream(py::handle socket, py::handle request);

// A piece as a peer's message gives it, for `receiver` (nullptr when no
// transfer asked for anything: the piece is refused).  `epoch` is None (no
// time) or a number of seconds, anything else is a ValueError naming
// `remote`; `data` is any bytes-like object, written before this returns.
void receive_piece(FileReceiver* receiver, const std::string& remote, bool continues, py::handle epoch,
                   py::handle data);

}  // namespace hlv
