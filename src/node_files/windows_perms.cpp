// Access rights of the key copy on Windows, through icacls and attrib.
#include "node_files/instance_files.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_files {

namespace {

// The Windows account the rights are given to.
py::object current_user() {
    py::object name = os_attr("environ").attr("get")("USERNAME");
    if (!name.is_none() && py::len(name) > 0) return name;
    return hlv::import_attr("getpass", "getuser")();
}

py::str user_right(const char* right) {
    return py::str(current_user().cast<std::string>() + ":" + right);
}

// Runs one tool with its arguments as a list (no command interpreter, so the
// path stays one argument whatever it holds) and logs both outputs.  The
// exit status says nothing useful here: the outputs carry any complaint.
void run_tool(py::handle self, const std::string& step, const py::tuple& command) {
    py::object done = hlv::import_attr("subprocess", "run")(py::list(command), py::arg("capture_output") = true);
    const std::string out = done.attr("stdout").attr("decode")("utf-8").cast<std::string>();
    const std::string err = done.attr("stderr").attr("decode")("utf-8").cast<std::string>();
    self.attr("logger").attr("debug")(step + out + " std_err:" + err);
}

}  // namespace

void update_pem_perm_for_windows(py::handle self, py::handle key_copy) {
    run_tool(self, "Windows setup for .pem, step1: std_out:", py::make_tuple("icacls", key_copy, "/Inheritance:r"));
    run_tool(self, "Windows setup for .pem, step2: std_out:",
             py::make_tuple("icacls", key_copy, "/Grant:r", user_right("(R)")));
}

void update_pem_perm_for_windows_remove(py::handle self, py::handle key_copy) {
    try {
        run_tool(self, "Windows remove for .pem, step1: std_out:",
                 py::make_tuple("icacls", key_copy, "/Grant:r", user_right("(W)")));
        run_tool(self, "Windows remove for .pem, step2: std_out:", py::make_tuple("attrib", "-r", key_copy));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        self.attr("logger").attr("error")("Could not change permissions for " + py::str(key_copy).cast<std::string>() +
                                              ".",
                                          py::arg("exc_info") = true);
    }
}

}  // namespace hlv::node_files
