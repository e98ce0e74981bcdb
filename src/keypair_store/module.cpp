// halvoracore.keypair_store: the key-pair files of this machine's EC2 workers.
#include "common/pyclass.hpp"
#include "keypair_store/keypair_store.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace ks = hlv::keypair_store;

namespace {

// Binds each name as a global of `m`, so that ks::global(), which looks names up on this module at
// call time, finds them here. The binding is by reference and made once, at load: replacing a name
// on this module reaches later calls, while rebinding it in its source module does not. A name the
// source lacks raises and stops the import.
void take(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

// Each manager gets its own CloudManager, on which `_create_new_key_pair` later relies. The None
// at the end is required: Python raises TypeError when `__init__` returns anything else.
py::object init(Args& a) {
    py::object self = a[0];
    self.attr("key_pairs_dir") = a[1];
    self.attr("cloud_manager") = ks::global("CloudManager")();
    self.attr("logger") = ks::global("get_logger")(ks::global("Log").attr("CORE"));
    return py::none();
}

}  // namespace

PYBIND11_MODULE(keypair_store, m) {
    take(m, "halvoracore.cloud_model", {"CloudRegion", "CloudAuth"});
    take(m, "halvoracore.compute_node", {"CloudManager"});
    take(m, "halvoracore.log_setup", {"get_logger", "Log"});
    take(m, "halvoracore.core_types", {"OPResult", "OPResultErrorCode"});
    take(m, "halvoracore.util", {"OSHelper"});

    hlv::ClassBuilder c(m, "KeyPairManager");
    // With region name "r1", user "ann" and May 2024 the prefix is "halvora_r1_ann_2024_5", the
    // month without a leading zero. Neither start string is the start of the other, which lets
    // is_key_pair_temp tell the two kinds apart by a plain `startswith`.
    c.attr("START_STR", py::str("halvora"));
    c.attr("TEMP_START_STR", py::str("temp_halvora"));
    c.attr("max_try_count", py::int_(10));
    c.method(Fn("__init__").arg("self").arg("key_pairs_dir", "str"), init);
    c.static_method(Fn("is_key_pair_temp").arg("key_pair_name", "str").returns("bool"),
                    [](Args& a) { return ks::is_key_pair_temp(a[0]); });
    c.static_method(Fn("_get_key_pair_name_prefix_for")
                        .arg("region", "CloudRegion")
                        .arg("username", "Optional[str]")
                        .arg("year", "int")
                        .arg("month", "int")
                        .arg("is_temp", "bool")
                        .returns("str"),
                    [](Args& a) { return ks::name_prefix_for(a[0], a[1], a[2], a[3], a[4]); });
    // Takes year and month from the local clock, so the prefix changes at local midnight on the
    // first of a month. It calls `_get_key_pair_name_prefix_for` through `self`, so an override in
    // a subclass takes effect.
    c.method(Fn("_get_latest_key_pair_name_prefix")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("username", "Optional[str]")
                 .arg("is_temp", "bool")
                 .returns("str"),
             [](Args& a) { return ks::latest_name_prefix(a[0], a[1], a[2], a[3]); });
    // For the prefix "p", try 1 gives "p" and try 2 gives "p_2".
    c.static_method(Fn("_create_key_pair_name_with_try_count")
                        .arg("key_pair_name_prefix", "str")
                        .arg("try_count", "int")
                        .returns("str"),
                    [](Args& a) { return ks::name_with_try_count(a[0], a[1]); });
    c.method(Fn("_get_key_pair_full_path").arg("self").arg("key_pair_name", "str").returns("str"),
             [](Args& a) { return ks::full_path(a[0], a[1]); });
    // The name is spelled out in its mangled form because Python mangles double-underscore names
    // only when it compiles a class body, and this class has none. Python code inside a class
    // KeyPairManager reaches it as `__get_file_which_starts_with`.
    c.static_method(Fn("_KeyPairManager__get_file_which_starts_with")
                        .arg("folder_path", "str")
                        .arg("file_name_starts_with", "str")
                        .returns("Optional[str]"),
                    [](Args& a) { return ks::file_which_starts_with(a[0], a[1]); });
    // Hands the arguments and the result straight through the instance's `cloud_manager`, so
    // replacing that attribute changes how pairs are created.
    c.method(Fn("_create_new_key_pair")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("key_pair_name", "str")
                 .arg("username", "Optional[str]")
                 .returns("Tuple[Optional[str], OPResult]"),
             [](Args& a) { return a[0].attr("cloud_manager").attr("create_key_pair")(a[1], a[2], a[3], a[4]); });
    c.method(Fn("get_latest_key_pair_name_and_path")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("username", "Optional[str]")
                 .arg("is_temp", py::bool_(false), "bool")
                 .returns("Tuple[Optional[str], Optional[str], OPResult]"),
             [](Args& a) { return ks::latest_name_and_path(a[0], a[1], a[2], a[3], a[4]); });
    c.method(Fn("delete_key_pair")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("key_pair_name", "str"),
             [](Args& a) {
                 ks::delete_key_pair(a[0], a[1], a[2], a[3]);
                 return py::none();
             });
    c.build();
}
