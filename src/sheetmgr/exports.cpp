// CSV and JSON exports of the current frame, written to a temporary file
// beside the target and renamed into place, and the request for a data
// profile report.
#include "common/beside_file.hpp"
#include "common/errors.hpp"
#include "common/path_arg.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/json_instants.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

py::object export_text(py::handle self, py::handle file_path, bool csv) {
    const char* kind = csv ? "csv" : "json";
    return guarded(std::string("Could not save to ") + kind, "error", true, [&]() -> py::object {
        py::str path = fs_path(file_path);
        self.attr("add_sys_log_success")(py::str("Saving {} to {}").format(kind, path_text(path)));
        // The writers get the open temporary file: a name that ends in a
        // compression suffix still receives plain text.
        BesideFile temp(path, suffixed(path, ".tmp"));
        py::object tmp = temp.open("w", "utf-8", "");
        py::object doc = sheet(self);
        check(!doc.attr("df").is_none(), "");
        if (csv) {
            doc.attr("df").attr("to_csv")(tmp, py::arg("index") = false, py::arg("encoding") = "utf-8");
        } else {
            frame_for_json(doc.attr("df")).attr("to_json")(tmp);
        }
        temp.commit(FinalMode::Usual);
        std::string done = std::string("Completed saving to ") + kind;
        logger().attr("debug")(done);
        return ok_result(py::str(done));
    });
}

py::object create_profile(py::handle socket, py::handle uuid, py::handle title, py::handle compare) {
    check(truth(socket), "");
    py::dict fields;
    fields["profile_uuid"] = uuid;
    fields["title"] = title;
    fields["compare_to_original"] = compare;
    py::object request = import_attr("halvoracore.wire_messages", "ProfileSheetdocRequest")(**fields);
    return node_api().attr("get_op_result")(py::arg("request") = request, py::arg("node_socket") = socket);
}

}  // namespace hlv::sheetmgr
