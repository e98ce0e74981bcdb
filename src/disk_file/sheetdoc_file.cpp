// The worksheet file: a ZIP archive of the core version, the worksheet JSON
// (Base64 twice) and optionally the original and present data as CSV.
#include "common/beside_file.hpp"
#include "common/errors.hpp"
#include "common/path_arg.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// The saver and the reader share these entry names. A file written under other names would still
// open, but the reader would put its data among the unused entries and leave the stream fields at
// None.
const char* const kOriginal = "original_data.csv";
const char* const kPresent = "present_data.csv";

py::object b64(py::handle data) { return import_attr("base64", "b64encode")(data); }

// Builds the whole archive in memory and returns its bytes, so a stream or text that fails to
// encode raises before the saver has touched the disk. Argument 1 is the worksheet JSON as text;
// arguments 2 and 3 are text streams or None.
py::bytes build_archive(Args& a) {
    // The inner call encodes the UTF-8 bytes and the outer one encodes that result: "{}" becomes
    // "e30=" and then "ZTMwPQ==". decode_meta undoes exactly two layers, so the two must change
    // together.
    py::object meta = b64(b64(a[1].attr("encode")("utf-8")));
    py::object buffer = import_attr("io", "BytesIO")();
    py::object archive = import_attr("zipfile", "ZipFile")(buffer, "w", import_attr("zipfile", "ZIP_DEFLATED"));
    archive.attr("writestr")("core_version", core_def("CORE_VERSION").attr("encode")("utf-8"));
    archive.attr("writestr")("meta_data", meta);
    // The numbers are argument positions in the declaration of save_sheetdoc_file, so reordering
    // its parameters means changing them here too.
    const std::pair<std::size_t, const char*> streams[] = {{2, kOriginal}, {3, kPresent}};
    for (const auto& [slot, name] : streams) {
        // None leaves the entry out, which the reader reports as a None stream; an empty stream
        // still writes an entry, which comes back as an empty stream of size 0.
        if (a[slot].is_none()) continue;
        // A stream that was just written to stands at its end, where read() would return nothing.
        a[slot].attr("seek")(0);
        archive.attr("writestr")(name, a[slot].attr("read")().attr("encode")("utf-8"));
    }
    // Closing writes the ZIP directory at the end of the buffer; bytes taken before this would not
    // open as an archive.
    archive.attr("close")();
    return buffer.attr("getvalue")();
}

py::object save_sheetdoc_file(Args& a) {
    py::object path = fs_path(a[0]);
    py::bytes data = build_archive(a);
    py::object temp = suffixed(path, ".temp");
    py::object os_path = py::module_::import("os.path");
    // What an earlier version left at the plain temporary name goes; a link
    // there is removed, never followed.
    if (os_path.attr("islink")(temp).cast<bool>() || os_path.attr("isfile")(temp).cast<bool>()) {
        import_attr("os", "remove")(temp);
    }
    // Two saves may create the folder at once.
    py::object folder = os_path.attr("dirname")(path);
    // A bare file name has an empty dirname, and makedirs fails on an empty path, so that case is
    // passed over.
    if (py::len(folder) > 0) import_attr("os", "makedirs")(folder, py::arg("exist_ok") = true);
    replace_beside(path, temp, data, FinalMode::Usual);
    return py::none();
}

std::string version_text(py::handle version) { return version.is_none() ? "None" : text_of(version); }

// Compares parsed versions, not text: 2.10.0 counts as newer than 2.9.0, though it sorts lower as
// a string. A version that is None or does not parse gives false, so decode_meta falls back to its
// general message.
bool is_newer(py::handle saving_version) {
    try {
        if (saving_version.is_none()) return false;
        py::object parse = import_attr("packaging.version", "Version");
        return parse(saving_version) > parse(core_def("CORE_VERSION"));
    } catch (py::error_already_set&) {
        return false;
    }
}

// Takes off both Base64 layers and returns the JSON text. A failure in either layer becomes a
// SystemError with the first error as its cause, worded by whether the file's version is newer
// than the running one. Parsing the JSON happens in the caller, so malformed JSON raises its own
// error instead.
py::object decode_meta(const py::object& meta_text, py::handle saving_version) {
    try {
        py::object b64decode = import_attr("base64", "b64decode");
        py::object once = b64decode(meta_text).attr("decode")("utf-8");
        return b64decode(once).attr("decode")("utf-8");
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and pass through
        // unchanged.
        if (!e.matches(PyExc_Exception)) throw;
        const std::string saved = version_text(saving_version), running = text_of(core_def("CORE_VERSION"));
        if (is_newer(saving_version)) {
            raise_from(PyExc_SystemError, "File was saved with a newer version " + saved + " and you have " + running +
                                              "\n\nPlease upgrade Halvora AI Studio and try opening the file again.", e);
        }
        raise_from(PyExc_SystemError, "Could not load worksheet metadata. File was saved with version:" + saved +
                                          "\n\nPlease consider upgrading or re-installing Halvora AI Studio.", e);
    }
}

// Three outcomes: a missing entry leaves the record's defaults of None and 0; an entry that is
// None or empty gives an empty stream and leaves the size at 0; otherwise the stream holds the
// bytes and the size is their count.
void take_data(py::handle record, const py::dict& entries, const char* name, const char* stream_field, const char* size_field) {
    if (!entries.contains(name)) return;
    py::object value = entries[name];
    bool has_bytes = !value.is_none() && py::len(value) > 0;
    if (has_bytes) record.attr(size_field) = py::len(value);
    record.attr(stream_field) = import_attr("io", "BytesIO")(has_bytes ? value : py::bytes());
}

// The entries that a read leaves packed: every one but the worksheet's own
// (and the original data, for a preview), so that an extra entry costs
// nothing however large it is.  Only the archive's directory is read here.
py::list unused_entries(py::handle path, bool preview_only) {
    py::object archive = import_attr("zipfile", "ZipFile")(path, "r");
    return closing(archive, [&] {
        py::list unused;
        for (py::handle name : archive.attr("namelist")()) {
            const std::string text = name.cast<std::string>();
            // For a preview of an archive that also holds notes.txt, the list gets notes.txt and
            // original_data.csv; for a full read, just notes.txt.
            bool used = text == "core_version" || text == "meta_data" || text == kPresent || (!preview_only && text == kOriginal);
            if (!used) unused.append(name);
        }
        return unused;
    });
}

py::object read_sheetdoc_file(Args& a) {
    const bool preview_only = py::bool_(a[1]);
    py::list ignored = unused_entries(a[0], preview_only);
    py::dict entries = disk_global("LocalFile").attr("extract_zip")(a[0], py::arg("ignored_files") = ignored);
    // The None makes take_data set an empty stream, so after a preview the original data's field
    // is an empty BytesIO with size 0, whether or not the archive has that entry.
    if (preview_only) entries[kOriginal] = py::none();
    py::object record = disk_global("SheetdocFile")();
    try {
        // The version is read before the worksheet so that the errors below can name it. A missing
        // or undecodable entry is tolerated and shows as "None" in those messages.
        record.attr("saving_core_version") = entries["core_version"].attr("decode")("utf-8");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        record.attr("saving_core_version") = py::none();
    }
    py::object saving_version = record.attr("saving_core_version");
    if (!entries.contains("meta_data")) {
        raise(PyExc_SystemError, "Could not find worksheet meta_data. File was saved with version:" + version_text(saving_version));
    }
    py::object meta_text = entries["meta_data"].attr("decode")("utf-8");
    if (py::len(meta_text) == 0) {
        raise(PyExc_SystemError, "Could not find worksheet metadata. File was saved with version:" + version_text(saving_version));
    }
    record.attr("sheetdoc_data_dict") = json_loads(decode_meta(meta_text, saving_version));
    take_data(record, entries, kOriginal, "original_data_bytes_io", "original_data_size");
    take_data(record, entries, kPresent, "present_data_bytes_io", "present_data_size");
    return record;
}

}  // namespace

void make_sheetdoc_file(py::module_& m) {
    ClassBuilder c(m, "SheetdocFile");
    c.doc("A worksheet file in memory: the saving core version, the worksheet JSON and its data as CSV.");
    // These defaults matter after a read too: take_data does not touch the fields of an entry that
    // the archive lacks.
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        a[0].attr("saving_core_version") = py::none();
        a[0].attr("sheetdoc_data_dict") = py::none();
        a[0].attr("original_data_bytes_io") = py::none();
        a[0].attr("original_data_size") = 0;
        a[0].attr("present_data_bytes_io") = py::none();
        a[0].attr("present_data_size") = 0;
        return py::none();
    });
    c.static_method(Fn("save_sheetdoc_file").arg("path", "str").arg("sheetdoc_data_json", "str")
                        .arg("original_df_str_io", py::none(), "Optional[StringIO]").arg("present_df_str_io", py::none(), "Optional[StringIO]"),
                    save_sheetdoc_file);
    c.static_method(Fn("read_sheetdoc_file").arg("path", "str").arg("preview_only", py::bool_(false), "bool").returns("SheetdocFile"),
                    read_sheetdoc_file);
    c.build();
}

}  // namespace hlv::disk_file
