/*
 * Bridges the C++ code and the Python transfer module: classes and enums are looked up by name
 * when needed, then used to test, convert or build Python objects. The enums that member reads
 * come from make_enums, which has to run on the module before such a lookup can succeed.
 */
#include "transfer_planner/support.hpp"

#include "common/pyutil.hpp"
#include "common/str_enum.hpp"

namespace hlv::transfer_planner {

py::object global(const char* name) { return import_attr(module_name, name); }

py::object member(const char* enum_name, const char* name) { return global(enum_name).attr(name); }

std::string text_of(py::handle obj) { return py::str(obj).cast<std::string>(); }

bool truthy(py::handle obj) {
    int value = PyObject_IsTrue(obj.ptr());
    // A negative result means that the object's own __bool__ or __len__ raised; that Python
    // exception is passed on.
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

bool is_kind(py::handle conn_conf, const char* class_name) { return py::isinstance(conn_conf, global(class_name)); }

py::object op_result(std::initializer_list<std::pair<const char*, py::object>> fields) {
    py::dict kwargs;
    for (const auto& [name, value] : fields) kwargs[py::str(name)] = value;
    return global("OPResult")(**kwargs);
}

void make_enums(py::module_ m) {
    // Values count from 1 in list order, so NODE_TO_LOCAL is 1 and NODE_TO_CLOUD is 8. A name
    // inserted in the middle renumbers those after it.
    auto numbered = [](std::initializer_list<const char*> names) {
        std::vector<std::pair<std::string, py::object>> members;
        int value = 1;
        for (const char* name : names) members.emplace_back(name, py::int_(value++));
        return members;
    };
    make_enum(m, "FileTransferType",
              numbered({"NODE_TO_LOCAL", "LOCAL_TO_NODE", "LOCAL_TO_LOCAL", "LOCAL_TO_CLOUD", "CLOUD_TO_CLOUD",
                        "CLOUD_TO_LOCAL", "NODE_TO_SAME_NODE", "NODE_TO_CLOUD"}),
              false);
    make_enum(m, "FileTransferStatus", numbered({"INITIAL", "READY", "IN_PROGRESS", "FINISHED", "STOPPED_WITH_ERROR"}),
              false);
}

}  // namespace hlv::transfer_planner
