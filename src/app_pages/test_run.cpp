// A test run of an app's Streamlit UI on a worker: the server runs in a
// session of its own and is ended by process group.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

// Starts an app folder's Streamlit server through a shell and blocks until it ends or the user
// interrupts. The checks on the worker, the Python environment and the entry file come before any
// running app is touched, and an earlier server is ended before the new one starts. Apart from a
// failed start, the ways out pass through a check that ends the process group if the shell is
// still running.
py::object process_helper() { return hlv::import_attr("halvoracore.util", "LocalProcessHelper"); }

py::object logger() { return own("apps").attr("logger"); }

// The server's options; its address is the module's TEST_APP_ADDRESS.
py::object run_options() {
    // The leading space separates the options from the entry path, which test_app joins without
    // one. The port has to agree with the streamlit entry of EXT_SVC_DEFAULT_PORTS, which test_app
    // probes.
    return py::str(" --browser.gatherUsageStats false --server.headless true --server.runOnSave true --server.address "
                   "{} --server.port 8501")
        .format(own("TEST_APP_ADDRESS"));
}

py::object start_message(py::handle entry) {
    return py::str("Starting app: {}\nTo view the UI:\n- Right click Worker name on Halvora AI Desktop and select GenAI "
                   "App.\n- Use VS Code and click on the below url to proxy.")
        .format(entry);
}

void end_group_if_running(py::handle proc) {
    // None means the process was never started; poll() gives None only while it is still running.
    if (proc.is_none() || !proc.attr("poll")().is_none()) return;
    logger().attr("debug")("Test app is still running. Forcefully killing the process.");
    process_helper().attr("kill_app_group")(proc.attr("pid"));
}

}  // namespace

void test_app(py::handle app_dir, py::handle kill_existing_app) {
    if (!truthy(run_context().attr("is_worker"))) {
        hlv::raise(PyExc_OSError,
                   "Test App functionality can only run on a Halvora AI Worker. Please start a new Worker, copy your "
                   "code and test inside the Worker.");
    }
    py::object os = py::module_::import("os");
    py::object py_runner = own("GENAI_PYTHON");
    if (!py::bool_(os.attr("path").attr("exists")(py_runner))) {
        hlv::raise(PyExc_OSError, "Please test your code on a Halvora AI Worker with GenAI capability. GenAI python "
                                  "virtual environment (" + py::str(py_runner).cast<std::string>() + ") is missing");
    }
    // An empty app_dir counts like None. The folder is both searched for the entry and used as the
    // server's working directory.
    py::object folder = truthy(app_dir) ? py::reinterpret_borrow<py::object>(app_dir) : os.attr("getcwd")();
    py::object entry = own("apps").attr("_find_first_py")(folder);
    // This text both begins the new command and identifies earlier runs to be ended, so a change
    // here also changes which processes are found.
    py::object run_command = py::str("{} -m streamlit run").format(py_runner);
    // The entry path stands quoted in the shell's command text.
    py::object command = py::str("{} {}{}").format(run_command, py::module_::import("shlex").attr("quote")(entry),
                                                   run_options());
    py::object port = hlv::import_attr("halvoracore.core_types", "CoreDef").attr("EXT_SVC_DEFAULT_PORTS")["streamlit"];
    if (truthy(process_helper().attr("test_local_http_connection")(port))) {
        if (!truthy(kill_existing_app)) {
            hlv::raise(PyExc_RuntimeError,
                       "Test app is already running. Please shut down the running app and try again or set "
                       "kill_existing_app=True to terminate existing process.");
        }
        logger().attr("info")(
            "A test app is already running. Will terminate existing processes since kill_existing_app=True.");
        process_helper().attr("kill_apps_run_with_command")(py::arg("run_command") = run_command);
    }
    logger().attr("info")(start_message(entry));
    // Declared outside the try so that the handler can tell a failed start, still None, from a
    // running process.
    py::object proc = py::none();
    try {
        // The new session makes the shell the leader of its own group, so its pid also names the
        // group. It also keeps a terminal's Ctrl+C from reaching the server, which is why the
        // handler must end it.
        proc = py::module_::import("subprocess")
                   .attr("Popen")(command, py::arg("shell") = true, py::arg("cwd") = folder,
                                  py::arg("start_new_session") = true);
        proc.attr("wait")();
    } catch (py::error_already_set& e) {
        // An interrupt is the normal way to end a test and is not passed on; other errors are
        // rethrown after the clean-up.
        if (!e.matches(PyExc_KeyboardInterrupt)) {
            end_group_if_running(proc);
            throw;
        }
        logger().attr("debug")("Interrupt received, stopping the test app.");
        if (!proc.is_none()) {
            process_helper().attr("kill_app_group")(proc.attr("pid"));
            // Waiting collects the exit status, so the check below finds the process ended and
            // does not kill the group twice.
            proc.attr("wait")();
        }
    }
    end_group_if_running(proc);
    logger().attr("info")("Test app stopped.");
}

}  // namespace hlv::app_pages
