// node_files: the local directory of each AWS image worker.
#include "common/pyclass.hpp"
#include "node_files/instance_files.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace nf = hlv::node_files;

namespace {

// Gives the lambdas around void functions a py::object to return, which Python sees as None.
py::object none() { return py::none(); }

void add_paths(hlv::ClassBuilder& c) {
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        nf::init(a[0]);
        return none();
    });
    c.method(Fn("get_instance_dir").arg("self").arg("uuid", "str").returns("str"),
             [](Args& a) { return nf::instance_dir(a[0], a[1]); });
    // These methods differ only in the file name, so one loop binds them all;
    // certificate_full_paths and save_certificates look some of them up on `self` by these exact
    // names.
    const std::pair<const char*, const char*> files[] = {
        {"_get_srv_root_ca_pem_full_path", nf::kRootCaFile},
        {"_get_app_user_pem_full_path", nf::kAppUserFile},
        {"_get_key_pair_pem_instance_full_path", nf::kKeyCopyFile},
        {"_get_ssh_address_full_path_on_windows", "ssh_address.cmd"},
        {"_get_ssh_address_full_path_on_non_windows", "ssh_address.sh"},
    };
    for (const auto& [name, file] : files) {
        // The lambda outlives this array, but the pointer it copies refers to a string literal,
        // which lasts as long as the module is loaded.
        const char* file_name = file;
        c.method(Fn(name).arg("self").arg("uuid", "str").returns("str"),
                 [file_name](Args& a) { return nf::instance_file(a[0], a[1], file_name); });
    }
    c.method(Fn("get_certificate_full_paths").arg("self").arg("uuid", "str").returns("Tuple[str, str, str]"),
             [](Args& a) -> py::object { return nf::certificate_full_paths(a[0], a[1]); });
    c.method(Fn("get_key_pair_pem_content").arg("self").arg("uuid", "str").returns("Optional[str]"),
             [](Args& a) { return nf::key_pair_pem_content(a[0], a[1]); });
}

void add_windows_rights(hlv::ClassBuilder& c) {
    // Bound as a method because save_certificates calls it through `self` by name; a Python
    // exception raised in it reaches that caller.
    c.method(Fn("_update_pem_perm_for_windows").arg("self").arg("key_pair_pem_instance_full_path", "str"),
             [](Args& a) {
                 nf::update_pem_perm_for_windows(a[0], a[1]);
                 return none();
             });
    // Called by delete_instance_dir before the removal on Windows. Unlike its counterpart above,
    // it logs an ordinary Python exception and returns.
    c.method(Fn("_update_pem_perm_for_windows_remove").arg("self").arg("key_pair_pem_instance_full_path", "str"),
             [](Args& a) {
                 nf::update_pem_perm_for_windows_remove(a[0], a[1]);
                 return none();
             });
}

void add_writes(hlv::ClassBuilder& c) {
    // The two PEM arguments are the texts to write, while the last is the path of a key file whose
    // bytes are copied. The argument order here fixes the indices used in the lambda.
    c.method(Fn("save_certificates")
                 .arg("self")
                 .arg("uuid", "str")
                 .arg("srv_rootCA_pem", "str")
                 .arg("app_user_pem", "str")
                 .arg("key_pair_full_path", "str"),
             [](Args& a) {
                 nf::save_certificates(a[0], a[1], a[2], a[3], a[4]);
                 return none();
             });
    // With the defaults the script runs ssh and leaves host key checking on. When
    // is_local_container is true, `dns` is neither checked nor used.
    c.method(Fn("save_ssh_connection_file")
                 .arg("self")
                 .arg("uuid", "str")
                 .arg("dns", "str")
                 .arg("strict_host_checking", py::bool_(true), "bool")
                 .arg("is_local_container", py::bool_(false), "bool")
                 .returns("str"),
             [](Args& a) { return nf::save_ssh_connection_file(a[0], a[1], a[2], a[3].cast<bool>(), a[4].cast<bool>()); });
    // An invalid uuid still raises, since the directory lookup stands outside the try block that
    // logs later errors.
    c.method(Fn("delete_instance_dir").arg("self").arg("uuid", "str"), [](Args& a) {
        nf::delete_instance_dir(a[0], a[1]);
        return none();
    });
}

}  // namespace

// Both imports run before the class is built, so a failure in either one stops the import of this
// module instead of surfacing when a manager is first constructed.
PYBIND11_MODULE(node_files, m) {
    py::module_::import("halvoracore.core_settings");
    py::module_::import("halvoracore.log_setup");
    hlv::ClassBuilder c(m, "InstanceFilesManager");
    add_paths(c);
    add_windows_rights(c);
    add_writes(c);
    c.build();
}
