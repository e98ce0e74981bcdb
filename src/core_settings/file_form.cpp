#include "core_settings/store.hpp"

#include "common/beside_file.hpp"
#include "common/folder_write.hpp"

namespace hlv::core_settings {

namespace {

py::module_ os_module() { return py::module_::import("os"); }
py::object os_path() { return os_module().attr("path"); }
py::object home_dir() { return os_path().attr("expanduser")("~"); }

// The packaged default file, byte for byte, as the user's file: over what is
// there, or only where nothing is yet.
void copy_packaged(py::handle self, bool over_existing) {
    py::object path = self.attr("get_config_file_path")();
    py::object data = py::module_::import("pathlib").attr("Path")(self.attr("get_default_config_file_path")())
                          .attr("read_bytes")();
    py::object stem = hlv::suffixed(path, ".tmp");
    if (over_existing) {
        hlv::replace_beside(path, stem, data, hlv::FinalMode::Private);
    } else {
        hlv::place_beside(path, stem, data, hlv::FinalMode::Private);
    }
}

}  // namespace

void replace_file(py::handle path, py::handle text) {
    hlv::replace_beside(path, hlv::suffixed(path, ".tmp"), text.attr("encode")("utf-8"), hlv::FinalMode::Private);
}

py::object default_config_file_path(py::handle self) {
    return os_path().attr("join")(self.attr("get_default_config_dir")(), self.attr("get_conf_file_name")());
}

py::object config_dir(py::handle self) { return os_path().attr("join")(home_dir(), self.attr("CONFIG_DIR")); }

py::object config_file_path(py::handle self) {
    return os_path().attr("join")(self.attr("get_config_dir")(), self.attr("get_conf_file_name")());
}

void create_core_settings(py::handle self) { copy_packaged(self, true); }

// Two processes' first saves may both find the folder missing: the one that
// makes it puts the packaged copy in, but never over a file that the other's
// save has put there in the meantime; the other uses the folder as it is.
void create_config_dir(py::handle self) {
    py::object folder = os_path().attr("join")(home_dir(), self.attr("CONFIG_DIR"));
    if (!hlv::make_folder(folder)) return;
    copy_packaged(self, false);
    py::object os_helper = module_global("OSHelper");
    if (py::bool_(os_helper.attr("is_windows")())) os_helper.attr("make_windows_file_hidden")(folder);
}

void retired_folder() {
    hlv::raise(PyExc_NotImplementedError, "Halvora AI is sunsetting AWS AMI workers. Please use Kubernetes");
}

void save(py::handle self) {
    HeldLock lock(self.attr("write_lock"), 3);
    try {
        py::object unread = py::getattr(self, "_unread_user_file", py::none());
        if (!unread.is_none()) {
            PyErr_SetObject(PyExc_OSError, unread.ptr());
            throw py::error_already_set();
        }
        if (!os_path().attr("exists")(self.attr("get_config_dir")()).cast<bool>()) self.attr("create_config_dir")();
        replace_file(self.attr("get_config_file_path")(), doc_snapshot(self));
        self.attr("last_save_ok") = true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        self.attr("last_save_ok") = false;
        log_with_trace(logger_of(self), "warning", "Could not save to core config file. Setting will not be preserved",
                       e);
    }
}

}  // namespace hlv::core_settings
