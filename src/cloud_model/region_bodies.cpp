// Regions and the process-wide region registry.
//
// A region's identity is the MD5 of "<cloud>-<name>" (a Kubernetes region
// borrows its cluster configuration's); the registry caches the regions of
// the configured clusters until it is reset.
#include "cloud_model/bodies.hpp"
#include "cloud_model/region_support.hpp"
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

// ------------------------------------------------------------ regions

py::object init_region(Args& a) {
    // The arguments arrive in the order self, cloud, name, long_name, short_name. The AWS, local
    // and Kubernetes kinds all end up here through super().__init__.
    py::object self = a[0];
    self.attr("cloud") = a[1];
    self.attr("name") = a[2];
    self.attr("long_name") = a[3];
    self.attr("short_name") = a[4];
    return py::none();
}

// Each key is also the name of the attribute it is read from. K8sRegion.to_dict starts from this
// dict and adds its configuration.
py::dict region_dict(py::handle self) {
    py::dict d;
    for (const char* key : {"cloud", "name", "long_name", "short_name"}) d[key] = self.attr(key);
    return d;
}

// The "cloud" entry picks the class: exactly "k8s" goes on to K8sRegion.from_dict, which also
// needs the "k8s_config" entry. Other values give a plain CloudRegion, not an AWSRegion or
// LocalRegion. A missing key raises KeyError.
py::object region_from_dict(Args& a) {
    py::object d = a[0];
    py::str cloud(d["cloud"]);
    if (equal(cloud, py::str("k8s"))) return model_global("K8sRegion").attr("from_dict")(d);
    return model_global("CloudRegion")("cloud"_a = cloud, "name"_a = py::str(d["name"]),
                                       "long_name"_a = py::str(d["long_name"]),
                                       "short_name"_a = py::str(d["short_name"]));
}

// For cloud "AWS" and name "us-east-1" this gives "AWS-us-east-1". The case of both parts is kept,
// so a change in case changes the hash key, although CloudRegions.find ignores case.
py::object region_hash_text(Args& a) {
    return py::str(a[0].attr("cloud")) + py::str("-") + py::str(a[0].attr("name"));
}

// md5 takes bytes, hence the UTF-8 encoding first. The result is 32 lower-case hex digits, the
// length UUID() needs in region_uuid.
py::object md5_hex(py::handle text) {
    return import_attr("hashlib", "md5")(text.attr("encode")("utf-8")).attr("hexdigest")();
}

// Reads hash_key through the instance, so a Kubernetes region gets its UUID from its
// configuration's key.
py::object region_uuid(Args& a) { return py::str(model_global("UUID")(a[0].attr("hash_key"))); }

// Only cloud and name count; the long and short names may differ. An object that is not a
// CloudRegion compares as False instead of raising.
py::object region_eq(Args& a) {
    py::object self = a[0], o = a[1];
    if (!py::isinstance(o, model_global("CloudRegion"))) return as_bool(false);
    return as_bool(equal(self.attr("cloud"), o.attr("cloud")) && equal(self.attr("name"), o.attr("name")));
}

// The login name of the user running the process; never fails.
py::object login_name() {
    try {
        return import_attr("getpass", "getuser")();
    } catch (py::error_already_set&) {
        return py::str("halvora_ai");
    }
}

// ------------------------------------------------------------ region kinds

py::object init_aws_region(Args& a) {
    super_of("AWSRegion", a[0]).attr("__init__")("AWS", a[1], a[2], a[3]);
    return py::none();
}

// The four names are fixed, so all local regions compare equal and share one hash key, whatever
// configuration they carry.
py::object init_local_region(Args& a) {
    super_of("LocalRegion", a[0]).attr("__init__")("local", "local", "Local File System", "Local");
    a[0].attr("k8s_config") = a[1];
    return py::none();
}

// None and the empty string both count as not given and become "k8s".
py::object k8s_name(py::handle given) {
    return truthy(given) ? py::reinterpret_borrow<py::object>(given) : py::str("k8s");
}

// a[1] is the configuration and a[2] to a[4] are the name, long name and short name. Each falls
// back to "k8s" on its own, so a region can have a real long name beside the name "k8s".
py::object init_k8s_region(Args& a) {
    super_of("K8sRegion", a[0]).attr("__init__")("k8s", k8s_name(a[2]), k8s_name(a[3]), k8s_name(a[4]));
    a[0].attr("k8s_config") = a[1];
    return py::none();
}

// Because region_dict writes "k8s" as the cloud, CloudRegion.from_dict can route this dict back to
// K8sRegion. The configuration is nested as a dict of its own.
py::object k8s_region_dict(Args& a) {
    py::dict d = region_dict(a[0]);
    d["k8s_config"] = a[0].attr("k8s_config").attr("to_dict")();
    return d;
}

py::object k8s_region_from_dict(Args& a) {
    py::object d = a[0];
    py::object config = model_global("K8sConfig").attr("from_dict")(d["k8s_config"]);
    return model_global("K8sRegion")("k8s_config"_a = config, "name"_a = d["name"], "long_name"_a = d["long_name"],
                                     "short_name"_a = d["short_name"]);
}

py::object k8s_region_username(Args& a) {
    try {
        return a[0].attr("k8s_config").attr("username");
    } catch (py::error_already_set& e) {
        // Only ordinary exceptions lead to the fallback; KeyboardInterrupt and SystemExit, which
        // do not derive from Exception, go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        py::str line = py::str("ERROR: Could not get user name from k8s_config. Err: ") + py::str(e.value());
        print_out(py::args(py::make_tuple(line)));
        return login_name();
    }
}

// Gives "<username>@<host_dns>". It reads the configuration directly, without the login-name
// fallback of K8sRegion.username, so an error there reaches the caller.
py::object k8s_region_str(Args& a) {
    py::object config = a[0].attr("k8s_config");
    return py::str(config.attr("username")) + py::str("@") + py::str(config.attr("host_dns"));
}

// ------------------------------------------------------------ registry

py::object registry() { return model_global("CloudRegions"); }

// Both finders search this list, so they see the cached regions and fill the cache on first use.
py::object available_regions() { return registry().attr("get_available_regions_list")(); }

// Replaces the cached list under the class lock; TimeoutError (no message)
// when the lock is not had within 3 seconds.
void store_region_list(py::handle value) {
    py::object cls = registry();
    py::object lock = cls.attr("_region_list_lock");
    // acquire reports a timeout by returning False, not by raising, so the exception is set by
    // hand here.
    if (!truthy(lock.attr("acquire")("timeout"_a = 3))) {
        PyErr_SetNone(PyExc_TimeoutError);
        throw py::error_already_set();
    }
    // The lock must be released on the failing path too, or later stores from other threads would
    // time out.
    try {
        py::setattr(cls, "_region_list", value);
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
}

py::object get_aws_regions(Args&) {
    py::object aws_region = model_global("AWSRegion");
    py::list regions;
    for (const AwsRegionRow& row : aws_region_rows()) regions.append(aws_region(row.name, row.long_name, row.short_name));
    return regions;
}

// Builds new regions from the current settings on each call. With cluster "prod" and region
// "eu-west-1" the long name is "prod (eu-west-1)". Without a region name it is just "prod", while
// the name and short name become "k8s" in the constructor.
py::object get_k8s_regions(Args&) {
    py::object k8s_region = model_global("K8sRegion");
    py::list regions;
    for (py::handle config : model_global("core_settings_glbl").attr("get_k8s_config_list")()) {
        py::object region_name = config.attr("region_name");
        py::object long_name = config.attr("cluster_name");
        if (truthy(region_name))
            long_name = py::str("{} ({})").format(long_name, region_name);
        regions.append(k8s_region("k8s_config"_a = config, "name"_a = region_name, "long_name"_a = long_name,
                                  "short_name"_a = region_name));
    }
    return regions;
}

// None marks an unfilled cache, so an empty list is a valid cached result and is not built again.
// The list holds Kubernetes regions only. A cached list is handed out itself, not as a copy, so a
// caller that changes it changes the cache.
py::object get_available_regions_list(Args&) {
    py::object cls = registry();
    py::object cached = cls.attr("_region_list");
    if (!cached.is_none()) return cached;
    py::list regions;
    for (py::handle region : cls.attr("get_k8s_regions")()) regions.append(region);
    // Storing goes through the class method, which takes the lock; a lock timeout therefore
    // surfaces here as TimeoutError.
    cls.attr("_set_region_list")(regions);
    return regions;
}

py::object set_region_list(Args& a) {
    store_region_list(a[0]);
    return py::none();
}

// None makes the next get_available_regions_list read the configurations again. Until then changed
// settings do not show.
py::object reset_region_list(Args&) {
    store_region_list(py::none());
    return py::none();
}

// Returns None when nothing matches, unlike CloudRegions.find, which raises SystemError.
py::object find_with_hash_key(Args& a) {
    for (py::handle region : available_regions())
        if (equal(region.attr("hash_key"), a[0])) return py::reinterpret_borrow<py::object>(region);
    return py::none();
}

// Cloud and name match without regard to case. If two regions share a name, as clusters without a
// region name do with "k8s", the first in the list wins.
py::object find_region(Args& a) { return find_by_cloud_and_name(available_regions(), a[0], a[1], "name"); }

py::object get_local_region(Args&) { return model_global("LocalRegion")(); }

// Order matters: the same regions in another order are not the same list. Two empty lists, or None
// on either side, also give False. Elements are compared by hash_key alone.
py::object are_region_lists_same(Args& a) {
    py::object first = a[0], second = a[1];
    if (!truthy(first) || !truthy(second)) return as_bool(false);
    if (py::len(first) != py::len(second)) return as_bool(false);
    for (std::size_t i = 0; i < py::len(first); ++i) {
        py::object left = first[py::int_(i)], right = second[py::int_(i)];
        if (!equal(left.attr("hash_key"), right.attr("hash_key"))) return as_bool(false);
    }
    return as_bool(true);
}

}  // namespace

// Each key is "<class>.<method>". A kind registers only what differs from CloudRegion, such as the
// one predicate it answers with True.
void add_region_bodies(Bodies& bodies) {

    bodies["CloudRegion.__init__"] = init_region;
    bodies["CloudRegion.to_dict"] = [](Args& a) -> py::object { return region_dict(a[0]); };
    bodies["CloudRegion.from_dict"] = region_from_dict;
    bodies["CloudRegion.__str__"] = [](Args& a) -> py::object { return a[0].attr("long_name"); };
    for (const char* predicate : {"is_local", "is_local_container", "is_aws", "is_k8s"})
        bodies[std::string("CloudRegion.") + predicate] = answer_false;
    bodies["CloudRegion.hash_text"] = region_hash_text;
    // hash_text, hash_key and uuid are read as attributes, without a call, and each builds on the
    // one before. The declarations must keep them as properties.
    bodies["CloudRegion.hash_key"] = [](Args& a) { return md5_hex(a[0].attr("hash_text")); };
    bodies["CloudRegion.uuid"] = region_uuid;
    bodies["CloudRegion.__eq__"] = region_eq;
    bodies["CloudRegion.username"] = [](Args&) { return login_name(); };

    bodies["AWSRegion.__init__"] = init_aws_region;
    bodies["AWSRegion.is_aws"] = answer_true;
    bodies["LocalRegion.__init__"] = init_local_region;
    bodies["LocalRegion.is_local"] = answer_true;

    bodies["K8sRegion.__init__"] = init_k8s_region;
    bodies["K8sRegion.is_k8s"] = answer_true;
    // Both hash values come from the configuration, so the region's own name has no part in its
    // identity here, though __eq__ still compares cloud and name.
    bodies["K8sRegion.hash_text"] = [](Args& a) -> py::object { return a[0].attr("k8s_config").attr("hash_text"); };
    bodies["K8sRegion.hash_key"] = [](Args& a) -> py::object { return a[0].attr("k8s_config").attr("hash_key"); };
    bodies["K8sRegion.to_dict"] = k8s_region_dict;
    bodies["K8sRegion.from_dict"] = k8s_region_from_dict;
    bodies["K8sRegion.username"] = k8s_region_username;
    bodies["K8sRegion.__str__"] = k8s_region_str;

    bodies["CloudRegions.get_aws_regions"] = get_aws_regions;
    bodies["CloudRegions.get_k8s_regions"] = get_k8s_regions;
    bodies["CloudRegions.get_available_regions_list"] = get_available_regions_list;
    bodies["CloudRegions._set_region_list"] = set_region_list;
    bodies["CloudRegions.reset_region_list"] = reset_region_list;
    bodies["CloudRegions.find_with_hash_key"] = find_with_hash_key;
    bodies["CloudRegions.find"] = find_region;
    bodies["CloudRegions.get_local_region"] = get_local_region;
    bodies["CloudRegions.are_region_lists_same"] = are_region_lists_same;
}

}  // namespace hlv::cloud_model
