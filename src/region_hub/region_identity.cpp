// A region's identity: what it holds, its key and host part, equality and
// the three listing forms.
#include "region_hub/region.hpp"

#include "common/list_view.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

// The private caches in the order the constructor makes them.
constexpr const char* cache_names[] = {
    "addon_list",      "worker_list",    "model_prefix_list",           "model_deployment_list",
    "model_list",      "app_prefix_list", "app_deployment_setting_list", "app_list",
    "connection_list", "worker_size_list", "worker_image_list"};

// The column order must match the names listed in `row`, because `repr` pairs the two by position.
constexpr const char* csv_header = "key,url,username,email,is_default";

// Makes a region without loading any list: every cache starts empty and unstamped, and the first
// read of a list property fills it.
py::object init(Args& a) {
    py::object self = a[0];
    self.attr("url") = a[1];
    self.attr("email") = a[2];
    self.attr("username") = a[3];
    self.attr("refresh_token") = a[4];
    self.attr("_access_token") = a[5];
    // Must follow the assignments above, because _create_console_client reads the url, email and
    // both tokens back from the object.
    self.attr("_console_client") = self.attr("_create_console_client")();
    for (const char* name : cache_names) {
        // Attributes set from C++ are not mangled by Python, so the private prefix is written out:
        // "worker_list" gives `_Region__worker_list` and `_Region__worker_list_last_loaded`.
        // region_lists.cpp builds the same names and must stay in step.
        std::string field = std::string("_Region__") + name;
        self.attr(field.c_str()) = new_hlv_list();
        self.attr((field + "_last_loaded").c_str()) = py::none();
    }
    return py::none();
}

// Only the scheme is removed. A port, a path or a trailing slash stays, so two urls that differ by
// a final slash give different keys.
py::object host_dns(py::handle self) {
    py::object url = self.attr("url");
    return url.attr("replace")("https://", "").attr("replace")("http://", "");
}

// `key` and `is_default` are computed properties, so making a row also reads the stored default
// region.
py::object row(py::handle self) {
    std::vector<py::object> values;
    for (const char* name : {"key", "url", "username", "email", "is_default"}) values.push_back(self.attr(name));
    return csv_row(values, static_cast<std::size_t>(-1));
}

py::object repr(Args& a) {
    return column_lines(py::str(csv_header), row(a[0]), a[0].attr("logger"),
                        "Header items do not match string items for Region. Will return a simpler representation.");
}

// Two regions are equal when their keys are, whatever their email, tokens or scheme. Comparing
// with anything else raises instead of answering False, and that includes `region == None`.
bool same_region(Args& a) {
    if (!py::isinstance(a[1], package_attr("region_hub", "Region")))
        raise(PyExc_AttributeError, "Not comparing to a region object");
    return py::object(a[0].attr("key")).equal(a[1].attr("key"));
}

}  // namespace

void add_identity(ClassBuilder& c) {
    c.method(method("__init__")
                 .arg("url", "str")
                 .arg("email", py::none(), "str | None")
                 .arg("username", py::none(), "str | None")
                 .arg("refresh_token", py::none(), "str | None")
                 .arg("access_token", py::none(), "str | None"),
             init);
    typed_property(c, "host_dns", "str", [](Args& a) { return host_dns(a[0]); });
    // User "ann" on host "hub" gives "ann@hub". It is built anew at each read, so it follows a
    // changed username or url; equality and the stored default region both rest on it.
    typed_property(c, "key", "str", [](Args& a) -> py::object {
        return py::str(a[0].attr("username")) + py::str("@") + py::str(a[0].attr("host_dns"));
    });
    // Compared at each read, so making another region the default changes the answer here without
    // touching this object.
    typed_property(c, "is_default", "bool", [](Args& a) -> py::object {
        py::object stored = package_attr("core_settings", "core_settings_glbl").attr("k8s__default_region_key");
        return py::bool_(stored.equal(a[0].attr("key")));
    });
    c.method(method("get_k8s_region").returns("K8sRegion"),
             [](Args& a) -> py::object { return a[0].attr("_console_client").attr("region"); });
    // Returns a new client without storing it; the constructor puts it in `_console_client`.
    c.method(method("_create_console_client").returns("K8sConsoleClient"), [](Args& a) {
        py::object self = a[0];
        return package_attr("k8s_console_api", "K8sConsoleClientFactory")
            .attr("create")("host_url"_a = self.attr("url"), "refresh_token"_a = self.attr("refresh_token"),
                            "email"_a = self.attr("email"), "access_token"_a = self.attr("_access_token"));
    });
    c.method(method("__eq__").arg("other", "Region").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(same_region(a)); });
    // Shares same_region with `__eq__`, so it raises for other types too.
    c.method(method("__ne__").arg("other", "Region").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(!same_region(a)); });
    c.method(method("get_csv_header").returns("str"), [](Args&) -> py::object { return py::str(csv_header); });
    c.method(method("__str__").returns("str"), [](Args& a) { return row(a[0]); });
    c.method(method("__repr__").returns("str"), repr);
}

// Saved logins of this region and the default region (local settings only).
void add_logout(ClassBuilder& c) {
    c.method(method("logout"), [](Args& a) -> py::object {
        py::object self = a[0];
        py::object settings = package_attr("core_settings", "core_settings_glbl");
        py::object host = self.attr("host_dns"), username = self.attr("username");
        py::list kept;
        bool matched = false;
        for (py::handle config : settings.attr("get_k8s_config_list")()) {
            // Host and username are the two parts of the key. Every saved login that matches is
            // dropped, duplicates included.
            bool match = py::object(config.attr("host_dns")).equal(host) && py::object(config.attr("username")).equal(username);
            matched = matched || match;
            if (!match) kept.append(config);
        }
        std::string key = text(self.attr("key"));
        // Without a match the saved list is not rewritten and the region keeps its refresh token.
        if (!matched) {
            self.attr("logger").attr("warning")("Could not logout from region: " + key + ".");
            return py::none();
        }
        // The list is saved before the token is cleared, so an error while saving leaves the token
        // in place.
        settings.attr("save_k8s_config_list")(kept);
        self.attr("refresh_token") = py::str("");
        self.attr("logger").attr("info")("Logged out from region: " + key + ".");
        return py::none();
    });
    c.method(method("set_default"), [](Args& a) -> py::object {
        py::object key = a[0].attr("key");
        // The key is stored, not the region, so any region object with the same key then reports
        // itself as the default.
        package_attr("core_settings", "core_settings_glbl").attr("k8s__default_region_key") = key;
        a[0].attr("logger").attr("info")("Changed default region to: " + text(key));
        return py::none();
    });
}

}  // namespace hlv::region_hub
