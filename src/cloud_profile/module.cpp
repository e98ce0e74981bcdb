// cloud_profile: saved cloud accounts and the default one.
#include "cloud_profile/cloud_profile.hpp"
#include "common/pyclass.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace cp = hlv::cloud_profile;

namespace {

constexpr const char* kOptionalText = "Optional[str]";

void add_record(hlv::ClassBuilder& c) {
    // `cloud` is declared by hand because its default is "AWS". The loop below starts at 1 to skip
    // it, so it must stay the first entry of kFields.
    Fn init = Fn("__init__").arg("self").arg("cloud", py::str("AWS"), "str");
    for (std::size_t i = 1; i < std::size(cp::kFields); ++i) init.arg(cp::kFields[i], py::none(), kOptionalText);
    c.method(std::move(init), [](Args& a) {
        py::object fields[std::size(cp::kFields)];
        // Slot 0 is self, so field i arrives in slot i + 1; for example, `profile`, entry 1 of
        // kFields, is a[2].
        for (std::size_t i = 0; i < std::size(cp::kFields); ++i) fields[i] = a[i + 1];
        cp::init_conf(a[0], fields);
        return py::none();
    });
    c.property("is_ready", [](Args& a) { return cp::is_ready(a[0]); });
    c.method(Fn("set_cloud_profile_cloud_region").arg("self"), [](Args& a) {
        cp::set_cloud_region(a[0]);
        return py::none();
    });
    c.method(Fn("to_conf_dict").arg("self").returns("Dict[str, str]"),
             [](Args& a) -> py::object { return cp::to_conf_dict(a[0]); });
    // A static method has no self, so the dictionary is in slot 0.
    c.static_method(Fn("from_conf_dict").arg("config_dict", "Optional[Dict[str, str]]").returns("Optional[CloudConf]"),
                    [](Args& a) { return cp::from_conf_dict(a[0]); });
}

void add_identity(hlv::ClassBuilder& c) {
    // This is the name Python gives to `__key` when it is written inside the class CloudConf, so
    // such a call finds this method.
    c.method(Fn("_CloudConf__key").arg("self"), [](Args& a) -> py::object { return cp::identity(a[0]); });
    // Equality compares the text of this same hash, so accounts that are equal also hash equally,
    // as sets and dictionaries require.
    c.method(Fn("__hash__").arg("self").returns("int"), [](Args& a) -> py::object {
        return py::int_(py::hash(cp::identity(a[0])));
    });
    // Has to remain a property: the equality check reads it as a plain attribute, without a call.
    c.property("unique_id", [](Args& a) { return cp::unique_id(a[0]); });
    c.method(Fn("__eq__").arg("self").arg("other").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(cp::equals(a[0], a[1])); });
}

// The method names given here are a contract. The manager's functions reach _startup,
// _startup_with, get_default_cloud_profile and the two list methods by name through `self`, so
// renaming one means changing those calls as well.
void add_manager(py::module_& m) {
    hlv::ClassBuilder c(m, "CloudConfManager");
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        cp::init_manager(a[0]);
        return py::none();
    });
    // Kept apart from the constructor, which calls it last; it can be run again to prepare the
    // current default account.
    c.method(Fn("_startup").arg("self"), [](Args& a) {
        cp::startup(a[0]);
        return py::none();
    });
    c.method(Fn("_startup_with").arg("self").arg("cloud_profile", "CloudConf"), [](Args& a) {
        cp::startup_with(a[0], a[1]);
        return py::none();
    });
    c.method(Fn("from_profile").arg("self").arg("profile", "str").returns("CloudConf"),
             [](Args& a) { return cp::from_profile(a[0], a[1]); });
    c.method(Fn("get_default_cloud_profile").arg("self").returns("Optional[CloudConf]"),
             [](Args& a) { return cp::default_cloud_profile(a[0]); });
    c.method(Fn("get_cloud_profile").arg("self").arg("region", "CloudRegion").returns("Optional[CloudConf]"),
             [](Args& a) { return cp::cloud_profile_of(a[0], a[1]); });
    c.method(Fn("get_cloud_config_list").arg("self").returns("List[CloudConf]"),
             [](Args& a) -> py::object { return cp::cloud_config_list(a[0]); });
    // Leaving default_index out saves the list and keeps the stored default.
    c.method(Fn("set_cloud_config_list")
                 .arg("self")
                 .arg("cloud_profile_list", "List[CloudConf]")
                 .arg("default_index", py::none(), "Optional[int]"),
             [](Args& a) {
                 cp::set_cloud_config_list(a[0], a[1], a[2]);
                 return py::none();
             });
    // Returns False when no saved account equals the given one, and nothing is written in that
    // case.
    c.method(Fn("delete_cloud_config").arg("self").arg("cloud_profile", "CloudConf").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(cp::delete_cloud_config(a[0], a[1])); });
    c.build();
}

}  // namespace

PYBIND11_MODULE(cloud_profile, m) {
    // The function bodies look these modules up by name when they run. Importing them first makes
    // a missing one fail the import of this module instead of a later call.
    py::module_::import("halvoracore.cloud_model");
    py::module_::import("halvoracore.core_settings");
    py::module_::import("halvoracore.log_setup");
    hlv::ClassBuilder c(m, "CloudConf");
    add_record(c);
    add_identity(c);
    c.build();
    add_manager(m);
}
