/*
 * Builds the record of one saved cloud account and converts it to and from its stored form.
 * Construction copies the fields, finds the region object by its name and then derives the
 * credentials from a profile or a pair of keys. Both conversions walk one key table, so a stored
 * key and its field are paired in a single place. Equality compares unique ids, which come from a
 * hash that leaves the access keys out.
 */
#include "cloud_profile/cloud_profile.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_profile {

namespace {

// The stored keys, in the order they are written; "cloud_region" holds the
// region code of `cloud_region_name`.
constexpr std::pair<const char*, const char*> kConfKeys[] = {
    {"cloud", "cloud"},
    {"cloud_region", "cloud_region_name"},
    {"profile", "profile"},
    {"account_id", "account_id"},
    {"user_name", "user_name"},
    {"access_key", "access_key"},
    {"secret_key", "secret_key"},
    {"instance_profile_name", "instance_profile_name"},
    {"mfa_device", "mfa_device"},
};

py::object cloud_model(const char* name) { return hlv::import_attr("halvoracore.cloud_model", name); }

// Only None and the empty string count as missing; any other value is written, even a false one.
bool holds_value(py::handle value) {
    return !value.is_none() && !(py::isinstance<py::str>(value) && py::len(value) == 0);
}

// A named profile wins over keys; keys count when both are given, empty or not.
py::object derive_credentials(py::handle self) {
    py::object aws_auth = cloud_model("AWSCloudAuth");
    py::object profile = self.attr("profile");
    if (py::isinstance<py::str>(profile) && py::len(profile) > 0) return aws_auth(py::arg("aws_profile") = profile);
    py::object access_key = self.attr("access_key"), secret_key = self.attr("secret_key");
    // from_conf_dict passes None for absent keys, so a stored account with neither a profile nor
    // both keys makes the constructor raise here.
    if (access_key.is_none() || secret_key.is_none()) {
        hlv::raise(PyExc_OSError, "AWS local profile or HLV profile is not valid");
    }
    return aws_auth(py::arg("aws_access_key_id") = access_key, py::arg("aws_secret_access_key") = secret_key);
}

}  // namespace

void init_conf(py::handle self, const py::object* fields) {
    // `fields` must hold one object for each entry of kFields, in the same order.
    for (std::size_t i = 0; i < std::size(kFields); ++i) self.attr(kFields[i]) = fields[i];
    self.attr("cloud_auth") = py::none();
    // Set before the region lookup, which returns without touching it when the account has no
    // region name.
    self.attr("cloud_region") = py::none();
    self.attr("set_cloud_profile_cloud_region")();
    self.attr("cloud_auth") = derive_credentials(self);
}

py::object is_ready(py::handle self) {
    py::object auth = self.attr("cloud_auth");
    // An account without a credentials object has nothing to prepare, so it counts as ready.
    return auth.is_none() ? py::object(py::bool_(true)) : auth.attr("is_ready");
}

void set_cloud_region(py::handle self) {
    py::object name = self.attr("cloud_region_name");
    if (name.is_none()) return;
    self.attr("cloud_region") = cloud_model("CloudRegions").attr("find")(self.attr("cloud"), name);
}

// The secret key goes in as it is: the settings keep it in the credential
// store and leave the file's "secret_key" empty.
py::dict to_conf_dict(py::handle self) {
    py::dict conf;
    for (const auto& [key, field] : kConfKeys) {
        py::object value = self.attr(field);
        // Leaving empty values out means an empty string saved here is read back as None.
        if (holds_value(value)) conf[key] = value;
    }
    return conf;
}

py::object from_conf_dict(py::handle config_dict) {
    if (config_dict.is_none()) return py::none();
    py::dict kwargs;
    for (const auto& [key, field] : kConfKeys) {
        py::str name(key);
        // The argument is named by the field, not the stored key: a stored "cloud_region" is
        // passed as cloud_region_name.
        if (config_dict.attr("__contains__")(name).cast<bool>()) kwargs[field] = py::str(config_dict[name]);
        else kwargs[field] = std::string(key) == "cloud" ? py::object(py::str("AWS")) : py::none();
    }
    return hlv::import_attr("halvoracore.cloud_profile", "CloudConf")(**kwargs);
}

// The access keys are not part of this, so an account stays the same one after its keys are
// changed.
py::tuple identity(py::handle self) {
    return py::make_tuple(self.attr("cloud"), self.attr("cloud_region_name"), self.attr("profile"),
                          self.attr("account_id"), self.attr("user_name"));
}

// Python salts string hashes for each process by default, so this id serves comparison within a
// run and should not be stored.
py::object unique_id(py::handle self) { return py::str(self.attr("__hash__")()); }

bool equals(py::handle self, py::handle other) {
    // None is refused like any other type, so a caller has to rule it out before comparing.
    if (!py::isinstance(other, hlv::import_attr("halvoracore.cloud_profile", "CloudConf"))) {
        hlv::raise(PyExc_AttributeError, "'other' must be type of CloudConf");
    }
    return self.attr("unique_id").equal(other.attr("unique_id"));
}

}  // namespace hlv::cloud_profile
