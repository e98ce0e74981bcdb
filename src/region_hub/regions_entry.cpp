// `regions`: the notebook user's static entry.  Login and logout over the
// saved logins of core.conf, the choice of the current and default region,
// regions built from a worker configuration, and the worker shortcuts.
#include "region_hub/region.hpp"

#include "common/namespace_class.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

// The name Python gives a private __last_region inside a class called regions. It holds the region
// used last, shared by the whole process, and is None until get_region first finds one.
constexpr const char* last_region = "_regions__last_region";

py::object settings() { return package_attr("core_settings", "core_settings_glbl"); }
py::object region_class() { return package_attr("region_hub", "Region"); }
// The handlers reach their own class through the package, so they share its last region and call
// the other entries by their Python names.
py::object regions_class() { return package_attr("region_hub", "regions"); }
py::object logger() { return region_class().attr("logger"); }

// Removes the scheme wherever it occurs, so "user@" followed by a full address is cleaned as well.
// Letter case, port, path and a trailing slash are left as they are and take part in later
// comparisons.
py::object without_scheme(py::handle key) {
    return py::str(key).attr("replace")("https://", "").attr("replace")("http://", "");
}

// Signs in, proves the connection by reading the cluster definition, optionally saves the login,
// and returns a Region. Nothing is saved if an earlier step fails. The last region is not set
// here; get_region does that.
py::object login(Args& a) {
    py::object url = a[0], email = a[1], password = a[2], refresh_token = a[3];
    py::object manager = package_attr("access_tokens", "K8sTokenManager")(
        "host_url"_a = url, "email"_a = email, "password"_a = password, "refresh_token"_a = refresh_token,
        "access_token"_a = a[5]);
    py::object auth = manager.attr("login_with_credentials")();
    py::object username = auth.attr("username");
    // Uses the tokens from the login result, not the ones passed in, since the caller may have
    // given just a password.
    py::object config = package_attr("console_records", "K8sConfig")(
        "host_url"_a = url, "email"_a = email, "refresh_token"_a = auth.attr("refresh_token"), "username"_a = username,
        "access_token"_a = auth.attr("access_token"));
    py::object k8s_region = package_attr("cloud_model", "K8sRegion")(config, "name"_a = "k8s", "long_name"_a = "k8s",
                                                                      "short_name"_a = "k8s");
    // Serves two purposes: it shows that the console accepts the new tokens, and it supplies the
    // region and cluster names for the saved record.
    py::tuple definition = package_attr("k8s_console_api", "K8sConsoleClient")(k8s_region).attr("get_cluster_definition")();
    if (!truthy(definition[1].attr("success")))
        raise(PyExc_ConnectionError, "Could not connect to Halvora AI region. " + msgs(definition[1]));
    check(!definition[0].is_none(), "Could not locate K8s cluster definition");
    config.attr("region_name") = definition[0].attr("region_name");
    config.attr("cluster_name") = definition[0].attr("name");
    // Needs both the caller's consent and an actual password. It has to come before the save
    // below, so that the record is stored with it.
    if (truthy(a[4]) && truthy(password)) config.attr("set_password")(password);
    // Refused before the save, so a login the console gave no user name never
    // lands in the settings under the key "None@host".
    check(truthy(username), "Could not locate username for region: " + text(config.attr("key")));
    if (truthy(a[6])) {
        // The settings store the list as a whole, so it is read, extended and written back. Saving
        // a list with just the new record would drop the other logins.
        py::list saved = settings().attr("get_k8s_config_list")();
        saved.append(config);
        settings().attr("save_k8s_config_list")(saved);
    }
    py::object region = region_class()("url"_a = url, "email"_a = email, "username"_a = username,
                                       "refresh_token"_a = auth.attr("refresh_token"));
    logger().attr("info")("Logged in to region: " + text(region.attr("key")));
    return region;
}

py::object logout_all(py::handle saved) {
    // Counted before the list is emptied, as the message needs it: 1 gives "Logged out from 1
    // region." and 3 gives "Logged out from all 3 regions."
    std::size_t count = py::len(saved);
    if (count == 0) {
        logger().attr("info")("No regions found to logout from.");
        return py::none();
    }
    settings().attr("save_k8s_config_list")(py::list());
    bool many = count >= 2;
    logger().attr("info")(std::string("Logged out from") + (many ? " all" : "") + " " + std::to_string(count) +
                          " region" + (many ? "s" : "") + ".");
    return py::none();
}

// The all_regions flag wins over a key. With neither, an error is logged and the saved logins stay
// untouched; no exception is raised.
py::object logout(Args& a) {
    py::list saved = settings().attr("get_k8s_config_list")();
    if (truthy(a[1])) return logout_all(saved);
    if (!truthy(a[0])) {
        logger().attr("error")("Please provide a region key to logout from, or set all regions parameter to true to "
                               "logout from all regions.");
        return py::none();
    }
    py::object key = without_scheme(a[0]);
    py::object username = py::none(), host = key;
    // A key is either user@host or a host alone. More than one "@", as in "a@b@c", splits into
    // three parts and raises.
    if (truthy(key.attr("__contains__")("@"))) {
        py::list parts = key.attr("split")("@");
        if (py::len(parts) != 2) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
        username = parts[0];
        host = parts[1];
    }
    py::list kept, logged_out;
    for (py::handle config : saved) {
        // The host must match; the user name is compared only if the key has one. With u1@h1,
        // u2@h1 and u3@h2 saved, the key "h1" logs out the first two, while "u1@h1" logs out just
        // the first.
        bool match = py::object(config.attr("host_dns")).equal(host) &&
                     (!truthy(username) || py::object(config.attr("username")).equal(username));
        if (match) logged_out.append(config.attr("key"));
        else kept.append(config);
    }
    // Returns before the save, so a key that matches nothing does not rewrite the settings.
    if (py::len(logged_out) == 0) {
        logger().attr("info")("No regions found to logout from.");
        return py::none();
    }
    settings().attr("save_k8s_config_list")(kept);
    logger().attr("info")(std::string("Logged out from region") + (py::len(logged_out) >= 2 ? "s" : "") + ": " +
                          text(py::str(", ").attr("join")(logged_out)));
    return py::none();
}

// Builds new Region objects from the saved logins on each call, so two calls return different
// objects for the same login. That is why get_region compares regions by equality and keeps the
// earlier one.
py::object region_list(Args&) {
    py::object regions = new_hlv_list();
    for (py::handle config : settings().attr("get_k8s_config_list")()) {
        // A Region is built from its refresh token, so a login without one is skipped with a
        // warning and the rest of the list is still returned.
        if (!truthy(config.attr("refresh_token"))) {
            logger().attr("warning")("Could not locate refresh token for region: " + text(config.attr("key")));
            continue;
        }
        regions.attr("append")(region_class()("url"_a = config.attr("host_url"), "email"_a = config.attr("email"),
                                               "username"_a = config.attr("username"),
                                               "refresh_token"_a = config.attr("refresh_token")));
    }
    // Set after the last append, when the list is complete.
    regions.attr("read_only") = py::bool_(true);
    return regions;
}

// The first saved region of the key: by the whole key, or by host for a key without "@".
py::object find_saved(py::handle cleaned) {
    py::object dns_only = truthy(cleaned.attr("__contains__")("@")) ? py::str("") : py::reinterpret_borrow<py::object>(cleaned);
    // Searches the list of usable regions, so a saved login without a refresh token cannot be
    // found here. For a host with several users, the order of saving decides.
    for (py::handle region : regions_class().attr("get_region_list")())
        if (py::object(region.attr("key")).equal(cleaned) || py::object(region.attr("host_dns")).equal(dns_only))
            return py::reinterpret_borrow<py::object>(region);
    return py::none();
}

// A given key is looked up among the saved logins. Without one, the last region is returned
// directly, and if there is none the default key from the settings is looked up.
py::object get_region(Args& a) {
    py::object cls = regions_class();
    py::object key = a[0];
    if (!truthy(key)) {
        py::object last = cls.attr(last_region);
        if (!last.is_none()) return last;
        key = settings().attr("k8s__default_region_key");
    }
    if (!truthy(key))
        raise(PyExc_SystemError, "No region key provided and the default cannot be located. Please consider reconfiguring");
    py::object cleaned = without_scheme(key);
    py::object match = find_saved(cleaned);
    // Reached when the key is unknown and also when its login was skipped for want of a refresh
    // token, hence the advice to log in again.
    if (match.is_none())
        raise(PyExc_ConnectionError, "Could not locate region: " + text(cleaned) +
                                         ". Please verify. If the problem persists, try logging out from all regions "
                                         "and re-login to reset region configuration.");
    py::object last = cls.attr(last_region);
    // If the match equals the region already in use, the older object is returned, so what it
    // holds, such as its worker list, stays in use instead of starting over with a new object.
    if (!last.is_none() && truthy(last.attr("__eq__")(match))) return last;
    // Each successful lookup of a different region makes it the current one. This includes
    // get_default_region, which comes through here with the default key.
    cls.attr(last_region) = match;
    return match;
}

// Changes the setting but not the last region: if one is already in use, current_region goes on
// returning it. An unknown key is logged and gives False.
py::object set_default_region(Args& a) {
    py::object cleaned = without_scheme(a[0]);
    py::object match = find_saved(cleaned);
    if (match.is_none()) {
        logger().attr("error")("Could not locate region: " + text(cleaned));
        return py::bool_(false);
    }
    // Stores the full key of the match, not the text given, so a default chosen by host alone is
    // tied to one user.
    settings().attr("k8s__default_region_key") = match.attr("key");
    return py::bool_(true);
}

// Keeps a missing key apart from an empty value: the first gives None, the second an empty text.
// Numbers become text, so 5 gives "5".
py::object text_or_none(py::handle config, const char* key) {
    return config.contains(key) ? py::object(py::str(py::object(config[key]))) : py::object(py::none());
}

// Picks the region a worker configuration points to. Without a configuration or an address it is
// the current region; with a refresh token a Region is built directly; otherwise the saved logins
// are searched.
py::object region_factory(Args& a) {
    py::object cls = regions_class(), worker_config = a[0];
    if (!truthy(worker_config)) return cls.attr("current_region")();
    py::object config = package_attr("util", "JsonLoader").attr("load_json")(worker_config);
    py::object url = text_or_none(config, "url");
    // "service_url" is consulted just when "url" is missing; if both are present, "url" decides.
    if (url.is_none()) url = text_or_none(config, "service_url");
    if (url.is_none()) {
        logger().attr("debug")("No url located in worker configuration. Will use current or default region.");
        return cls.attr("current_region")();
    }
    py::object username = text_or_none(config, "username"), email = text_or_none(config, "email");
    if (!email.is_none()) {
        check(truthy(email), "No email located");
        // Derives a missing user name from the part before the first "@": "ann@corp" gives "ann".
        // A user name in the configuration is kept, and the email is then not examined for an "@".
        if (!truthy(username)) {
            if (!truthy(email.attr("__contains__")("@"))) raise(PyExc_ValueError, "Invalid email " + text(email));
            username = email.attr("split")("@", 1)[py::int_(0)];
        }
    }
    // The configuration brings its own credentials here, so no saved login is needed. The region
    // is neither saved nor made the current one.
    if (config.contains("refresh_token")) {
        if (!truthy(email)) raise(PyExc_ValueError, "If a refresh token is provided, email must also be provided.");
        // Catches an email such as "@corp", which contains an "@" but yields an empty user name.
        check(truthy(username), "No username located");
        return region_class()("url"_a = url, "email"_a = email, "username"_a = username,
                              "refresh_token"_a = text_or_none(config, "refresh_token"));
    }
    py::object host = without_scheme(url);
    // With user "ann" the key becomes "ann@" plus the host and must match that login; without a
    // user name the first saved login on the host is taken.
    py::object key = truthy(username) ? py::object(py::str(username) + py::str("@") + host) : host;
    return cls.attr("get_region")(key);
}

// These entries are static, so a[0] is the first declared argument; in the methods of Region, a[0]
// is the region itself.
Fn entry(const char* name) { return Fn(name); }

}  // namespace

void bind_regions(py::module_& m) {
    ClassBuilder c(m, "regions");
    c.doc("\n    Convenience class to manage region related functionality.\n    Wraps and simplifies halvoracore.region_hub\n    ");
    // Has to exist from the start: get_region and current_region read it before anything has been
    // assigned, and a missing attribute would raise instead of meaning "no region yet".
    c.attr(last_region, py::none());
    c.namespace_dict()["__annotations__"] = py::dict("_regions__last_region"_a = "Region | None");
    refuse_instances(c);
    // The handler reads these by position, from a[0] for url to a[6] for save_config, so a new
    // argument belongs after save_config unless the indices in login change with it.
    c.static_method(entry("login")
                        .arg("url", "str")
                        .arg("email", "str")
                        .arg("password", py::none(), "str | None")
                        .arg("refresh_token", py::none(), "str | None")
                        .arg("save_password", py::bool_(false), "bool")
                        .arg("access_token", py::none(), "str | None")
                        .arg("save_config", py::bool_(true), "bool")
                        .var_args()
                        .var_kwargs()
                        .returns("Region"),
                    login);
    c.static_method(entry("logout").arg("region_key", py::none(), "str | None").arg("all_regions", py::bool_(false), "bool")
                        .var_args().var_kwargs(),
                    logout);
    c.static_method(entry("running_on_a_worker").returns("bool"), [](Args&) -> py::object {
        return py::bool_(truthy(package_attr("run_context", "run_context_glbl").attr("is_worker")));
    });
    c.static_method(entry("get_region_list").returns("HlvList[Region]"), region_list);
    c.static_method(entry("get_region").arg("region_key", py::none(), "str | None").var_args().var_kwargs()
                        .returns("Region")
                        .doc("The region of the key (user@host, or the host alone); without a key the current, "
                             "else the default region."),
                    get_region);
    c.static_method(entry("get_default_region").var_args().var_kwargs().returns("Region")
                        .doc("The default region of the local settings."),
                    [](Args&) {
                        // Passes the key explicitly, so a default that is set is looked up even
                        // when another region was used last.
                        return regions_class().attr("get_region")(settings().attr("k8s__default_region_key"));
                    });
    c.static_method(entry("current_region").var_args().var_kwargs().returns("Region")
                        .doc("The region used last in this process, else the default region."),
                    [](Args&) -> py::object {
                        // Reads the stored region without searching the saved logins; the settings
                        // are consulted just when no region has been used yet.
                        py::object last = regions_class().attr(last_region);
                        return last.is_none() ? regions_class().attr("get_default_region")() : last;
                    });
    c.static_method(entry("set_default_region").arg("region_key", "str").var_args().var_kwargs().returns("bool")
                        .doc("Makes the saved region of the key the default region."),
                    set_default_region);
    c.static_method(entry("region_factory").arg("worker_config", py::none(), "str | dict | None").returns("Region"),
                    region_factory);
    c.static_method(entry("get_local_worker").var_args().var_kwargs().returns("Worker"), [](Args&) {
        return regions_class().attr("current_region")().attr("get_local_worker")();
    });
    // The same configuration is used twice: region_factory reads the address and login from it,
    // then create_worker on that region reads the size and image.
    c.static_method(entry("create_worker").arg("worker_config", py::none(), "str | dict | None").var_args().var_kwargs()
                        .returns("Worker"),
                    [](Args& a) { return regions_class().attr("region_factory")(a[0]).attr("create_worker")(a[0]); });
    c.static_method(entry("get_or_create_worker").arg("worker_config", py::none(), "str | dict | None").var_args()
                        .var_kwargs().returns("Worker"),
                    [](Args& a) {
                        return regions_class().attr("region_factory")(a[0]).attr("get_or_create_worker")(a[0]);
                    });
    c.static_method(entry("run_task")
                        .arg("code_dir_path", "str")
                        .arg("file_name", "str")
                        .arg("worker_config", py::none(), "str | dict | None")
                        .var_args()
                        .var_kwargs(),
                    [](Args& a) -> py::object {
                        // Passed by keyword, so the call does not depend on the argument order of
                        // Region's run_task. Extra arguments accepted above are not passed on.
                        regions_class().attr("region_factory")(a[2]).attr("run_task")(
                            "code_dir_path"_a = a[0], "file_name"_a = a[1], "worker_config"_a = a[2]);
                        return py::none();
                    });
    // Comes last, once the attributes and static methods have been handed to the builder.
    c.build();
}

}  // namespace hlv::region_hub
