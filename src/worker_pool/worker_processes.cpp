// The worker's cache of the Process handles its `load` made.  Removal builds
// a new list, and the kill walks run over a copy, so the callback of each
// kill never disturbs a walk.
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

py::object cache(py::handle self) { return self.attr("_Worker__proc_list"); }

py::object kill_proc(Args& a) {
    py::object self = a[0], proc_id = a[1];
    refuse_if_terminating(self);
    for (py::handle process : self.attr("proc_list")) {
        if (py::object(process.attr("proc_id")).equal(proc_id)) {
            process.attr("kill")();
            return py::none();
        }
    }
    log(self, "info", "Could not locate process id: " + text(proc_id));
    return py::none();
}

py::object kill_all(Args& a) {
    py::object self = a[0];
    refuse_if_terminating(self);
    bool killed = false;
    for (py::handle process : self.attr("proc_list")) {
        process.attr("kill")();
        killed = true;
    }
    log(self, "info", killed ? "Killed all processes" : "No process found");
    return py::none();
}

}  // namespace

void add_processes(ClassBuilder& c) {
    typed_property(c, "proc_list", "list[Process]", [](Args& a) { return import_attr("copy", "copy")(cache(a[0])); });
    c.method(method("remove_proc_from_cache").arg("proc_id", "int")
                 .doc("For internal use. Please use kill_proc(), which will also remove from cache"),
             [](Args& a) -> py::object {
                 py::object kept = package_attr("util", "HlvList")();
                 for (py::handle process : cache(a[0]))
                     if (!py::object(process.attr("proc_id")).equal(a[1])) kept.attr("append")(process);
                 a[0].attr("_Worker__proc_list") = kept;
                 return py::none();
             });
    c.method(method("kill_proc").arg("proc_id", "int"), kill_proc);
    c.method(method("kill_all_procs"), kill_all);
}

}  // namespace hlv::worker_pool
