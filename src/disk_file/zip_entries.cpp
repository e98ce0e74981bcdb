// Reading the entries of a ZIP archive into memory. Each entry is bounded
// before and while it is unpacked: a few kilobytes of hostile archive can
// declare, or expand to, gigabytes.  The archive's three records of each
// entry must agree first: the reader walks the directory by its own lengths
// and would otherwise hand back fewer entries than the file holds.
#include <cstdint>
#include <cstring>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// Deflate expands data at most about 1032 times, and real CSV text stays far
// below that; only a crafted entry, or a lying header, claims more.
constexpr long long max_expansion = 1100;
// Smaller entries cannot hurt whatever their ratio, and a little repetitive
// text packed by bzip2 or LZMA may well pass it.
constexpr long long expansion_floor = 1 << 20;
// Unpacked data arrives in pieces of this size, straight into its buffer.
constexpr Py_ssize_t piece_bytes = 16 << 20;

long long limit_bytes() { return static_cast<long long>(files_limit_bytes("files__max_unpacked_entry_mb")); }

// An entry name that would land outside the folder it is unpacked into.
bool escapes_folder(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

[[noreturn]] void refuse(py::handle name, const std::string& why) {
    raise(PyExc_ValueError, "Archive entry " + text_of(name) + " " + why);
}

[[noreturn]] void damaged(const std::string& what) {
    raise(import_attr("zipfile", "BadZipFile").ptr(), "The archive is damaged: " + what);
}

std::uint64_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string read_at(py::handle file, long long offset, long long size) {
    file.attr("seek")(offset);
    return file.attr("read")(size).cast<std::string>();
}

// The entries that the end record counts, found as the archive reader finds
// the record: the last 22 bytes, else the last signature within the longest
// comment; a ZIP64 end record right before its locator takes precedence.
std::uint64_t counted_entries(py::handle file) {
    const long long size = file.attr("seek")(0, 2).cast<long long>();
    const long long tail_size = std::min<long long>(size, 22 + 65535);
    const std::string tail = read_at(file, size - tail_size, tail_size);
    if (tail.size() < 22) damaged("its end record is missing");
    std::size_t at = tail.size() - 22;
    if (tail.compare(at, 4, "PK\5\6") != 0 || tail.compare(tail.size() - 2, 2, std::string(2, '\0')) != 0) {
        at = tail.rfind("PK\5\6");
        if (at == std::string::npos || tail.size() - at < 22) damaged("its end record is missing");
    }
    std::uint64_t on_disk = little_endian(tail, at + 8, 2), total = little_endian(tail, at + 10, 2);
    const long long end_record = size - tail_size + static_cast<long long>(at);
    if (end_record >= 20 + 56) {
        const std::string locator = read_at(file, end_record - 20, 20);
        const std::string record = read_at(file, end_record - 20 - 56, 56);
        if (locator.compare(0, 4, "PK\6\7") == 0 && record.compare(0, 4, "PK\6\6") == 0) {
            on_disk = little_endian(record, 24, 8);
            total = little_endian(record, 32, 8);
        }
    }
    if (on_disk != total) {
        damaged("its end record counts " + std::to_string(total) + " entries in all and " + std::to_string(on_disk) +
                " on its one disk");
    }
    return total;
}

// The sizes of an entry's local header: ZIP64 keeps them in an extra field.
std::pair<std::uint64_t, std::uint64_t> local_sizes(const std::string& header, const std::string& extra) {
    std::uint64_t size = little_endian(header, 22, 4), packed = little_endian(header, 18, 4);
    if (size != 0xFFFFFFFFu && packed != 0xFFFFFFFFu) return {size, packed};
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = little_endian(extra, at, 2), length = little_endian(extra, at + 2, 2);
        if (id == 1 && length >= 16 && at + 4 + 16 <= extra.size())
            return {little_endian(extra, at + 4, 8), little_endian(extra, at + 12, 8)};
        at += 4 + length;
    }
    return {size, packed};
}

// An entry's local header says what its directory record says.  Entries
// that carry their CRC and sizes behind the data leave them out here.
void check_local_header(py::handle file, py::handle info) {
    py::object name = info.attr("filename");
    const std::string header = read_at(file, info.attr("header_offset").cast<long long>(), 30);
    if (header.size() < 30 || header.compare(0, 4, "PK\3\4") != 0) {
        damaged("the local header of entry " + text_of(name) + " is missing");
    }
    auto listed = [&](const char* field) { return info.attr(field).cast<std::uint64_t>(); };
    const std::uint64_t flags = listed("flag_bits");
    const std::string raw_name = file.attr("read")(little_endian(header, 26, 2)).cast<std::string>();
    const std::string extra = file.attr("read")(little_endian(header, 28, 2)).cast<std::string>();
    py::object listed_name = info.attr("orig_filename").attr("encode")(flags & 0x800 ? "utf-8" : "cp437");
    bool agree = little_endian(header, 6, 2) == flags && little_endian(header, 8, 2) == listed("compress_type") &&
                 raw_name == listed_name.cast<std::string>();
    if (agree && !(flags & 0x8)) {
        const auto [size, packed] = local_sizes(header, extra);
        agree = little_endian(header, 14, 4) == listed("CRC") && size == listed("file_size") &&
                packed == listed("compress_size");
    }
    if (!agree) damaged("the local header of entry " + text_of(name) + " differs from its directory record");
}

// Every entry the end record counts is in the directory, once, and its
// local header agrees with its record.
void check_directory(py::handle archive) {
    py::list infos = archive.attr("infolist")();
    py::object file = archive.attr("fp");
    const std::uint64_t counted = counted_entries(file);
    if (counted != static_cast<std::uint64_t>(py::len(infos))) {
        damaged("its end record counts " + std::to_string(counted) + " entries and its directory holds " +
                std::to_string(py::len(infos)));
    }
    py::set names;
    for (py::handle info : infos) {
        py::object name = info.attr("filename");
        if (names.contains(name)) damaged("entry " + text_of(name) + " is listed twice");
        names.add(name);
        check_local_header(file, info);
    }
}

// What the entry's header declares, judged before a byte is unpacked.
void check_declared(py::handle info, long long limit) {
    py::object name = info.attr("filename");
    const long long size = info.attr("file_size").cast<long long>();
    const long long packed = info.attr("compress_size").cast<long long>();
    if (size > limit) {
        refuse(name, "unpacks to " + std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit) +
                         " bytes (setting max_unpacked_entry_mb of [files] in core.conf)");
    }
    if (size > expansion_floor && size / max_expansion > packed) {
        refuse(name, "would expand from " + std::to_string(packed) + " to " + std::to_string(size) +
                         " bytes, far more than real data compresses");
    }
}

// The entry's bytes, streamed into a buffer of the declared size, which the
// check above has bounded; a stream longer than its header is refused.
py::object read_entry(py::handle archive, py::handle info, long long limit) {
    check_declared(info, limit);
    const Py_ssize_t declared = info.attr("file_size").cast<Py_ssize_t>();
    py::object entry = archive.attr("open")(info);
    return closing(entry, [&] {
        py::object buffer = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, declared));
        if (!buffer) throw py::error_already_set();
        Py_ssize_t filled = 0;
        for (;;) {
            py::bytes piece = entry.attr("read")(piece_bytes);
            const Py_ssize_t length = PyBytes_GET_SIZE(piece.ptr());
            if (length == 0) break;
            if (length > declared - filled) refuse(info.attr("filename"), "holds more data than its header declares");
            std::memcpy(PyBytes_AS_STRING(buffer.ptr()) + filled, PyBytes_AS_STRING(piece.ptr()), length);
            filled += length;
        }
        if (filled < declared) {
            PyObject* shrunk = buffer.release().ptr();
            if (_PyBytes_Resize(&shrunk, filled) < 0) throw py::error_already_set();
            buffer = py::reinterpret_steal<py::object>(shrunk);
        }
        return buffer;
    });
}

}  // namespace

py::object extract_zip(Args& a) {
    py::object archive = import_attr("zipfile", "ZipFile")(a[0], "r");
    // A set, so that skipping stays one look-up per entry in an archive of many.
    py::set ignored = a[1].is_none() ? py::set() : py::set(a[1]);
    return closing(archive, [&] {
        check_directory(archive);
        const long long limit = limit_bytes();
        py::dict entries;
        for (py::handle info : archive.attr("infolist")()) {
            py::object name = info.attr("filename");
            if (ignored.contains(name)) continue;
            if (escapes_folder(name.cast<std::string>())) refuse(name, "would be placed outside its folder");
            entries[name] = read_entry(archive, info, limit);
        }
        return entries;
    });
}

}  // namespace hlv::disk_file
