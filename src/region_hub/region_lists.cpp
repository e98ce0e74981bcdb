// The region's time-cached resource lists.  A property answers from its
// cache while it is fresh and hands out a read-only copy; each list has a
// public reload.  Workers, add-ons, sizes and images stamp only a successful
// load and raise on a failed one; the console-record lists and connections
// stamp before asking, so a failure is not retried within the period.
#include "region_hub/region.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

// The list name doubles as property name and field suffix, and must be among the names the
// constructor makes fields for.
std::string cache_field(const char* list) { return std::string("_Region__") + list; }
std::string stamp_field(const char* list) { return cache_field(list) + "_last_loaded"; }

void stamp(py::handle self, const char* list) { self.attr(stamp_field(list).c_str()) = now(); }

// Puts a new list object in place of the old one, so copies handed out earlier keep their items.
void store(py::handle self, const char* list, py::handle items) {
    self.attr(cache_field(list).c_str()) = items;
}

// The reload is called by name on the object, so a method replaced in Python is the one that runs.
// The period is looked up at each check, so a changed setting applies to the next read.
void reload_if_due(py::handle self, const char* list, const char* period, const char* reload) {
    if (older_than(self.attr(stamp_field(list).c_str()), core_def(period))) self.attr(reload)();
}

// This is the cached object itself, not a copy; the property copies it before handing it out.
py::object cached(py::handle self, const char* list) { return self.attr(cache_field(list).c_str()); }

py::object logger(py::handle self) { return self.attr("logger"); }

// Names that tie one list together: its property, the return annotation, the public reload method
// and the CoreDef member holding its period.
struct CachedList {
    const char* property;
    const char* hint;
    const char* reload;
    const char* period;
};

// The six lists of console records, held as the console client returns them.
struct RecordList {
    // The console call must answer with a pair: the records, then a result carrying `success`.
    CachedList list;
    const char* console_call;
    const char* debug_text;
    const char* failure_text;
};

// One row yields both a property and its reload method. A new row also needs its name in
// cache_names of region_identity.cpp, or the first read finds no field.
const RecordList record_lists[] = {
    {{"model_prefix_list", "HlvList[ModelPrefix]", "reload_model_prefix_list", "SDK_RELOAD_MODEL_PREFIXES_SEC"},
     "get_model_prefixes", "Reloading model prefixes...", "Could not load model prefixes: "},
    {{"model_list", "HlvList[ModelMeta]", "reload_model_list", "SDK_RELOAD_MODEL_LIST_SEC"},
     "get_models", "Refreshing models.", "Could not load models: "},
    {{"app_list", "HlvList[AppMeta]", "reload_app_list", "SDK_RELOAD_APP_LIST_SEC"},
     "get_apps", "Refreshing apps.", "Could not load apps: "},
    {{"app_prefix_list", "HlvList[AppPrefix]", "reload_app_prefix_list", "SDK_RELOAD_APP_PREFIXES_SEC"},
     "get_app_prefixes", "Refreshing app prefixes.", "Could not load app prefixes: "},
    {{"model_deployment_list", "HlvList[ModelDeployment]", "reload_model_deployment_list",
      "SDK_RELOAD_MODEL_DEPLOYMENTS_SEC"},
     "get_model_deployments", "Reloading model deployments...", "Could not load model deployment list: "},
    {{"app_deployment_setting_list", "HlvList[AppDeploymentSetting]", "reload_app_deployment_setting_list",
      "SDK_RELOAD_APP_DEPLOYMENT_SETTINGS_SEC"},
     "get_app_deployment_settings", "Reloading app deployment settings...",
     "Could not load app deployment setting list: "},
};

// The lists from here on have reload functions of their own, since their records are wrapped in
// package classes.
constexpr CachedList worker_list{"worker_list", "HlvList[Worker]", "reload_worker_list", "SDK_RELOAD_WORKERS_SEC"};
constexpr CachedList addon_list{"addon_list", "HlvList[AddOn]", "reload_addon_list", "SDK_RELOAD_ADDONS_SEC"};
constexpr CachedList connection_list{"connection_list", "HlvList[Connection]", "reload_connection_list",
                                     "SDK_RELOAD_CONNECTIONS_SEC"};
constexpr CachedList worker_size_list{"worker_size_list", "HlvList[WorkerSize]", "reload_worker_size_list",
                                      "SDK_RELOAD_WORKER_SIZE_SEC"};
constexpr CachedList worker_image_list{"worker_image_list", "HlvList[WorkerImage]", "reload_worker_image_list",
                                       "SDK_RELOAD_WORKER_IMAGE_SEC"};

// The property: reload when due, then a read-only copy, sorted by `sort` when given.
void add_property(ClassBuilder& c, const CachedList& list,
                  std::function<void(py::handle self, py::handle copy)> sort = nullptr) {
    // Captures copies of `list` and `sort`, as the getter outlives this call.
    typed_property(c, list.property, list.hint, [list, sort](Args& a) {
        // An exception from the reload leaves the property unanswered. A reload that fails quietly
        // leads to the older items being returned.
        reload_if_due(a[0], list.property, list.period, list.reload);
        // The copy is shallow: sorting it leaves the cached order alone, but the items are the
        // same objects the cache holds.
        py::object copy = import_attr("copy", "copy")(cached(a[0], list.property));
        if (sort) sort(a[0], copy);
        // Set last, because the sort above changes the copy in place.
        copy.attr("read_only") = py::bool_(true);
        return copy;
    });
}

void add_record_list(ClassBuilder& c, const RecordList& spec) {
    add_property(c, spec.list);
    c.method(method(spec.list.reload), [spec](Args& a) -> py::object {
        py::object self = a[0];
        logger(self).attr("debug")(spec.debug_text);
        // If the period were 60 seconds and this call failed, a read 30 seconds later would answer
        // from the old items and one after 90 seconds would ask again. Calling the reload method
        // directly asks at once.
        stamp(self, spec.list.property);
        py::tuple answer = self.attr("_console_client").attr(spec.console_call)();
        // A refused answer is logged, not raised, and the previous items stay in the cache.
        if (!truthy(answer[1].attr("success"))) {
            logger(self).attr("error")(spec.failure_text + msgs(answer[1]));
            return py::none();
        }
        py::object items = new_hlv_list();
        items.attr("extend")(answer[0]);
        store(self, spec.list.property, items);
        return py::none();
    });
}

// The new list is built aside and stored only when complete. An error on the way leaves both the
// old list and the old stamp, so the next read that finds the list due tries again.
py::object reload_workers(Args& a) {
    py::object self = a[0];
    logger(self).attr("debug")("Refreshing workers...");
    py::object workers = new_hlv_list();
    py::tuple answer = self.attr("_console_client").attr("get_cloud_nodes")();
    // Judged by `error`, where the other reloads go by `success`: an answer with neither set
    // passes here.
    if (truthy(answer[1].attr("error"))) raise(PyExc_ConnectionError, "List workers: " + msgs(answer[1]));
    py::object worker_class = package_attr("worker_pool", "Worker");
    for (py::handle node : answer[0]) {
        // Each reload makes new Worker objects; those from an earlier list are not updated by it.
        py::object worker = worker_class(self);
        worker.attr("assign_node")(node);
        workers.attr("append")(worker);
    }
    store(self, "worker_list", workers);
    stamp(self, "worker_list");
    return py::none();
}

py::object reload_addons(Args& a) {
    py::object self = a[0];
    logger(self).attr("debug")("Refreshing Add-ons...");
    py::tuple answer = self.attr("_console_client").attr("get_external_services")();
    // Raised before anything is stored, so the earlier add-ons and their stamp are kept.
    if (!truthy(answer[1].attr("success"))) raise(PyExc_ConnectionError, "Could not load Add-ons: " + msgs(answer[1]));
    py::object addon_class = package_attr("addon_items", "AddOn");
    py::object addons = new_hlv_list();
    for (py::handle service : answer[0]) addons.attr("append")(addon_class("external_service"_a = service, "region"_a = self));
    store(self, "addon_list", addons);
    stamp(self, "addon_list");
    return py::none();
}

py::object reload_connections(Args& a) {
    py::object self = a[0];
    logger(self).attr("debug")("Reloading connections...");
    stamp(self, "connection_list");
    py::tuple answer = self.attr("_console_client").attr("get_connections")();
    // A failed load is neither logged nor raised here; the earlier connections stay.
    if (!truthy(answer[1].attr("success"))) return py::none();
    py::object connection_class = package_attr("conn_roster", "Connection");
    py::object connections = new_hlv_list();
    // Stored while still empty: the appends below go into the cached object itself.
    store(self, "connection_list", connections);
    for (py::handle saved : answer[0]) connections.attr("append")(connection_class(saved));
    return py::none();
}

// Sizes and images come through the cloud manager's node manager of the region.
Impl reload_views(const char* list, const char* debug_text, const char* call, const char* failure, const char* view) {
    // Captures the pointers by value, not the characters. The arguments must therefore outlive the
    // region class, as the string literals passed in add_lists do.
    return [=](Args& a) -> py::object {
        py::object self = a[0];
        py::object manager = package_attr("compute_node", "cloud_manager_glbl");
        logger(self).attr("debug")(debug_text);
        // The manager is asked for the region held by the console client, and must answer with the
        // same pair of records and result as the console calls.
        py::tuple answer = manager.attr(call)(self.attr("get_k8s_region")());
        if (!truthy(answer[1].attr("success"))) raise(PyExc_ConnectionError, failure + msgs(answer[1]));
        py::object view_class = package_attr("worker_pool", view);
        py::object views = new_hlv_list();
        for (py::handle record : answer[0]) views.attr("append")(view_class(record));
        store(self, list, views);
        stamp(self, list);
        return py::none();
    };
}

// Lower case makes the order ignore capitals: "Alpha", "beta", "Gamma", where a plain sort would
// put "beta" last.
py::object conn_sort_key(Args& a) { return py::str(a[0].attr("name")).attr("lower")(); }

// An image without an order counts as -1. Sorted in descending order, images with 3, None and 1
// come out as 3, 1, None.
py::object image_sort_key(Args& a) {
    py::object order = a[0].attr("order");
    return order.is_none() ? py::int_(-1) : py::int_(order);
}

// The key function is fetched from the region by its mangled name. Python's sort is stable, in
// reverse too, so items with equal keys keep their loaded order.
void sort_by(py::handle list, py::handle self, const char* key, bool descending) {
    py::dict kw;
    kw["key"] = self.attr(key);
    if (descending) kw["reverse"] = py::bool_(true);
    list.attr("sort")(**kw);
}

// Goes through the property, so a lookup may first reload the add-ons and raise if that fails. The
// first add-on with an equal key is returned, None when there is none.
py::object get_addon(Args& a) {
    for (py::handle addon : a[0].attr("addon_list"))
        if (py::object(addon.attr("key")).equal(a[1])) return py::reinterpret_borrow<py::object>(addon);
    return py::none();
}

}  // namespace

void add_lists(ClassBuilder& c) {
    add_property(c, worker_list);
    c.method(method("reload_worker_list"), reload_workers);
    for (const RecordList& spec : record_lists) add_record_list(c, spec);
    add_property(c, addon_list);
    c.method(method("reload_addon_list"), reload_addons);
    c.method(method("get_addon").arg("key", "str").returns("AddOn | None"), get_addon);
    // An unknown key only logs a warning; a failed load of the add-ons still raises.
    c.method(method("open_addon").arg("key", "str"), [](Args& a) -> py::object {
        py::object addon = a[0].attr("get_addon")(a[1]);
        if (addon.is_none()) logger(a[0]).attr("warning")("Could not locate Addon " + text(a[1]));
        else addon.attr("open")();
        return py::none();
    });

    // Entered under the mangled name, since Python mangles only names written in a class body. As
    // a static method it comes back from `self` unbound, taking just the item, which is what the
    // sort passes.
    c.namespace_dict()["_Region__conn_list_sort_key"] = py::module_::import("builtins").attr("staticmethod")(
        make_function(Fn("__conn_list_sort_key").arg("conn", "Connection").returns("str")
                          .qualname("Region.__conn_list_sort_key").module(module_name), conn_sort_key));
    c.namespace_dict()["_Region__worker_image_list_sort_key"] = py::module_::import("builtins").attr("staticmethod")(
        make_function(Fn("__worker_image_list_sort_key").arg("worker_image", "WorkerImage").returns("int")
                          .qualname("Region.__worker_image_list_sort_key").module(module_name), image_sort_key));
    add_property(c, connection_list,
                 [](py::handle self, py::handle copy) { sort_by(copy, self, "_Region__conn_list_sort_key", false); });
    c.method(method("reload_connection_list"), reload_connections);
    add_property(c, worker_size_list);
    c.method(method("reload_worker_size_list"),
             reload_views("worker_size_list", "Refreshing Worker Sizes...", "list_instance_types",
                          "Could not load Worker Sizes: ", "WorkerSize"));
    // Descending, so the image with the highest order comes first.
    add_property(c, worker_image_list, [](py::handle self, py::handle copy) {
        sort_by(copy, self, "_Region__worker_image_list_sort_key", true);
    });
    c.method(method("reload_worker_image_list"),
             reload_views("worker_image_list", "Refreshing Worker Images...", "list_current_instance_templates",
                          "Could not load Worker Images: ", "WorkerImage"));

    c.method(method("remove_worker_from_cache").arg("worker_name", "str")
                 .doc("For internal use. Please use terminate_worker(), which will also remove from cache"),
             [](Args& a) -> py::object {
                 // Names are compared in lower case, so "Worker-A" also removes "worker-a".
                 py::object name = py::str(a[1]).attr("lower")();
                 py::object kept = new_hlv_list();
                 // Reads the cache and not the property, since a reload here could bring the
                 // worker back. The stamp is left alone, so the next reload comes due when it
                 // would have anyway.
                 for (py::handle worker : cached(a[0], "worker_list"))
                     if (!py::str(worker.attr("name")).attr("lower")().equal(name)) kept.attr("append")(worker);
                 store(a[0], "worker_list", kept);
                 return py::none();
             });
}

}  // namespace hlv::region_hub
