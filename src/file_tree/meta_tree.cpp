/*
 * Builds the record trees by calling back through the Python object. get_tree picks the starting
 * folder, get_tree_internal scans one folder without the GIL and then sorts and converts its
 * entries, and entry_record goes down again through `_get_tree_internal` until `max_level` is
 * reached. The steps call each other by their Python names, so an overridden method takes part.
 * init must have set `max_level` and `time_zone` before a listing. A size or time that cannot be
 * read becomes a substitute value, while a permission error ends a folder's listing with what it
 * has.
 */
#include "file_tree/meta_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <optional>

#include "common/pyutil.hpp"
#include "file_tree/folder_scan.hpp"

namespace hlv::file_tree {

namespace {

// A global of this module (a class or an imported neighbour), looked up at
// call time so that callers and tests can replace it.
py::object tree_global(const char* name) { return import_attr("halvoracore.file_tree", name); }

py::object join(const py::object& folder, const py::object& name) { return import_attr("os.path", "join")(folder, name); }

// Python builds the exception from the C errno, so that is set right before the call. The number
// also picks the subclass: EACCES becomes PermissionError, the one kind get_tree_internal catches.
[[noreturn]] void raise_errno(int error, const py::object& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

// stat of a path text, links followed; nothing when it cannot be read for
// any reason, a path that cannot be encoded included.
std::optional<struct stat> stat_of(const py::object& path) {
    std::string raw;
    try {
        raw = py::bytes(import_attr("os", "fsencode")(path));
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they still reach the
        // caller.
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    // stat reads its path only up to the first NUL byte: "a\0b" would give the data of "a".
    if (raw.find('\0') != std::string::npos) return std::nullopt;
    struct stat st {};
    if (::stat(raw.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Path.is_dir's view of a failed stat: these mean "not a folder", any other
// failure is an error of the listing.
bool means_not_a_folder(int error) { return error == ENOENT || error == ENOTDIR || error == EBADF || error == ELOOP; }

// Decodes with Python's file system encoding, so that os.fsencode leads back to the same bytes
// when the path is used again.
py::str decode_name(const std::string& name) {
    return py::reinterpret_steal<py::str>(
        PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
}

// `scan` points into FolderScan::entries, so the scan must outlive this entry and its vector must
// not change meanwhile.
struct NamedEntry {
    const ScanEntry* scan;
    py::str name;
};

// By lower-cased name, stable: names equal after lower-casing keep the
// system's order.
std::vector<NamedEntry> sorted_entries(const FolderScan& scan) {
    std::vector<NamedEntry> entries;
    std::vector<py::object> lowered;
    for (const ScanEntry& e : scan.entries) {
        entries.push_back({&e, decode_name(e.name)});
        lowered.push_back(entries.back().name.attr("lower")());
    }
    // Positions are sorted, not entries, so that each index still finds its lowered key. Names b,
    // A, a have the keys b, a, a; the order becomes 1, 2, 0 and the result A, a, b.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return PyUnicode_Compare(lowered[x].ptr(), lowered[y].ptr()) < 0;
    });
    std::vector<NamedEntry> result;
    for (std::size_t i : order) result.push_back(entries[i]);
    return result;
}

// Gives None for a hidden entry, which the caller drops. The hidden test comes first, so a hidden
// entry whose stat failed cannot end the listing.
py::object entry_record(const py::object& self, const NamedEntry& entry, const py::object& prefix,
                        const py::object& level) {
    py::object full = join(prefix, entry.name);
    if (py::bool_(self.attr("_is_hidden")(full))) return py::none();
    const ScanEntry& scan = *entry.scan;
    // The caller passes only entries that access could read, so a failed stat here can mean the
    // entry vanished between the two calls. ENOENT then goes on to a file record.
    if (scan.stat_errno != 0 && !means_not_a_folder(scan.stat_errno)) raise_errno(scan.stat_errno, full);
    if (scan.is_folder) {
        py::object meta = self.attr("_create_folder_meta")(entry.name, prefix, level);
        // With `max_level` 1, a folder found at level 0 gets its children, listed at level 1; a
        // folder among those fails 1 < 1 and is recorded without being entered.
        if (py::bool_(level < self.attr("max_level"))) {
            meta.attr("children") = self.attr("_get_tree_internal")(full, level + py::int_(1));
            meta.attr("children_loaded") = tree_global("StorageMetaChildrenLoadStatus").attr("LOADED");
        }
        return meta;
    }
    py::object size = self.attr("_get_size")(full);
    py::object modified = self.attr("_get_last_modified")(full);
    // A size that could not be read is recorded as 0, while an unknown time stays None.
    return self.attr("_create_file_meta")(entry.name, prefix, level, size.is_none() ? py::int_(0) : size, modified);
}

// The keywords every record is built with; file records add their size and time.
py::dict meta_fields(const py::object& name, const py::object& prefix, const py::object& level, bool is_folder) {
    py::dict fields;
    fields["key"] = join(prefix, name);
    fields["name"] = name;
    fields["prefix"] = prefix;
    fields["is_folder"] = is_folder;
    fields["level"] = level;
    return fields;
}

}  // namespace

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("logger") = tree_global("get_logger")(tree_global("Log").attr("CORE"));
    self.attr("max_level") = a[1];
    self.attr("time_zone") = import_attr("dateutil.tz", "tzutc")();
    // gettz without a name gives the local time zone, which replaces the UTC set above.
    if (!py::bool_(a[2])) self.attr("time_zone") = import_attr("dateutil.tz", "gettz")();
    return py::none();
}

py::object get_tree(Args& a) {
    py::object self = a[0], prefix = a[1];
    // Truth decides, not None alone, so an empty prefix also leads to the roots.
    if (py::bool_(prefix)) return self.attr("_get_tree_internal")(prefix, 0);
    py::object core_def = tree_global("CoreDef");
    if (py::bool_(core_def.attr("IS_COMPUTE_NODE"))) {
        return self.attr("_get_tree_internal")(core_def.attr("NODE_HOME_PATH"), 0);
    }
    if (py::bool_(tree_global("OSHelper").attr("is_windows")())) return self.attr("_get_windows_root_tree")();
    return self.attr("_get_unix_root_tree")();
}

py::object has_hidden_attribute(Args& a) {
    constexpr long long kFileAttributeHidden = 0x2;
    constexpr long long kInvalidFileAttributes = 0xFFFFFFFF;
    py::object kernel32;
    try {
        // Outside Windows ctypes has no `windll`, and the AttributeError of this look-up becomes
        // the answer false.
        kernel32 = import_attr("ctypes", "windll").attr("kernel32");
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_AttributeError) || e.matches(PyExc_OSError)) return py::bool_(false);
        throw;
    }
    auto attributes = kernel32.attr("GetFileAttributesW")(import_attr("ctypes", "c_wchar_p")(a[0])).cast<long long>();
    // A failed call returns 0xFFFFFFFF, which ctypes reads as a signed int by default, hence -1.
    // It must be caught before the mask, since -1 & 0x2 is 2 and would count as hidden.
    if (attributes == -1 || attributes == kInvalidFileAttributes) return py::bool_(false);
    return py::bool_((attributes & kFileAttributeHidden) != 0);
}

py::object get_windows_root_tree(Args& a) {
    py::list result;
    result.append(a[0].attr("_get_home_folder_tree")());
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        py::str drive(std::string(1, letter) + ":\\");
        if (import_attr("os.path", "exists")(drive).cast<bool>()) {
            // Drives are recorded at level 0 but not entered, whatever `max_level` is.
            result.append(a[0].attr("_create_folder_meta")(drive, py::str(""), 0));
        }
    }
    return result;
}

py::object get_home_folder_tree(Args& a) {
    py::object home = py::str(import_attr("pathlib", "Path").attr("home")());
    // The home path serves as both name and prefix: joining an absolute path to itself gives that
    // path again, so the key is right.
    return a[0].attr("_create_folder_meta")(home, home, 0);
}

py::object get_unix_root_tree(Args& a) {
    py::list result;
    result.append(a[0].attr("_get_home_folder_tree")());
    // Where /Volumes does not exist, the access test in get_tree_internal yields an empty list and
    // only the home folder remains.
    for (py::handle meta : a[0].attr("_get_tree_internal")("/Volumes", 0)) result.append(meta);
    return result;
}

py::object get_tree_internal(Args& a) {
    py::object self = a[0], path = a[1], level = a[2];
    py::list result;
    // A missing or unreadable folder gives an empty list, not an error.
    if (!import_attr("os", "access")(path, import_attr("os", "R_OK")).cast<bool>()) return result;
    py::object prefix = py::str(import_attr("pathlib", "Path")(path));
    // Both conversions need the GIL, so the plain string is ready before the release below. Path
    // also tidies the text: "/data//x/" becomes "/data/x", and the keys of the children build on
    // that.
    std::string folder = py::bytes(import_attr("os", "fsencode")(prefix));
    FolderScan scan;
    {
        py::gil_scoped_release release;
        scan = scan_folder(folder);
    }
    // A folder that turns out unreadable part-way keeps what was read of it.
    try {
        if (scan.error != 0) raise_errno(scan.error, prefix);
        for (const NamedEntry& entry : sorted_entries(scan)) {
            if (!entry.scan->readable) continue;
            py::object meta = entry_record(self, entry, prefix, level);
            if (!meta.is_none()) result.append(meta);
        }
    } catch (py::error_already_set& e) {
        // Entries sorted before the failing one are already in `result` and are returned; any
        // other exception leaves without a list.
        if (!e.matches(PyExc_PermissionError)) throw;
    }
    return result;
}

py::object get_last_modified(Args& a) {
    std::optional<struct stat> st = stat_of(a[1]);
    if (!st) return py::none();
    // Whole seconds and nanoseconds become one number: 10 s and 500000000 ns give 10.5.
    double epoch = static_cast<double>(st->st_mtim.tv_sec) + static_cast<double>(st->st_mtim.tv_nsec) * 1e-9;
    try {
        return import_attr("datetime", "datetime").attr("fromtimestamp")(epoch, py::arg("tz") = a[0].attr("time_zone"));
    } catch (py::error_already_set& e) {
        // fromtimestamp raises for a time beyond the years a datetime can hold; the file is then
        // listed without a time.
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
}

py::object get_size(Args& a) {
    std::optional<struct stat> st = stat_of(a[0]);
    if (!st) return py::none();
    return py::int_(static_cast<long long>(st->st_size));
}

py::object is_hidden(Args& a) {
    // Only the last part of the path counts: "/home/u/.cache" is hidden, "/home/u/.cache/x" is
    // not.
    py::object name = import_attr("pathlib", "PurePath")(a[0]).attr("name");
    if (name.attr("startswith")(".").cast<bool>()) return py::bool_(true);
    if (!py::bool_(tree_global("OSHelper").attr("is_windows")())) return py::bool_(false);
    return tree_global("LocalFileMetaTree").attr("has_hidden_attribute")(py::str(a[0]));
}

py::object create_file_meta(Args& a) {
    py::dict fields = meta_fields(a[0], a[1], a[2], false);
    fields["size"] = a[3];
    fields["last_modified"] = a[4];
    return tree_global("ObjectStorageMeta")(**fields);
}

py::object create_folder_meta(Args& a) { return tree_global("ObjectStorageMeta")(**meta_fields(a[0], a[1], a[2], true)); }

}  // namespace hlv::file_tree
