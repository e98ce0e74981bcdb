// Model and app hosting records of a region: prefixes, models and apps,
// deployment settings, versions, tokens and publishing.  Models and apps
// are twins that differ in path, field names, converter and message.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// The path with the filters that are set as a form-encoded query string.
py::object filtered_url(py::handle self, const char* path, const py::dict& query) {
    // An empty query leaves the path bare, without a question mark. With prefix_key "k1" and
    // prefix "a b" the path ends in ?prefix_key=k1&prefix=a+b, since urlencode turns a space into
    // a plus sign and keeps the order in which the dict was filled.
    py::str part(path);
    if (py::len(query) > 0) part = py::str(part + py::str("?") + import_attr("urllib.parse", "urlencode")(query));
    return api_url(self, part);
}

// Builds the handler of one listing method. sent[i] is the query name for the argument at
// slots[i], so both vectors must have the same length and the slots must exist in the method's
// signature. The handler owns copies of the vectors but only pointers to the texts, which must
// outlive it, as string literals do.
Impl list_call(const char* path, const char* convert_name, const char* msg, std::vector<const char*> sent,
               std::vector<std::size_t> slots, bool with_flag) {
    return [=](Args& a) -> py::object {
        py::object self = a[0];
        py::dict query;
        // Argument 1 is read as the flag only when with_flag is set, because in the other listings
        // that slot holds a filter. A true flag is sent as with_write_access=True; a false one is
        // left out of the query.
        if (with_flag && py::bool_(a[1])) query["with_write_access"] = py::bool_(true);
        for (std::size_t i = 0; i < sent.size(); ++i)
            if (given(a[slots[i]])) query[sent[i]] = a[slots[i]];
        // Fetched once for the whole list. The callback below refers to this local, so it may only
        // run before call_list returns.
        py::object convert = converter(self, convert_name);
        return call_list(self, filtered_url(self, path, query), msg,
                         [&](py::handle record) { return convert(record); });
    };
}

// Finds one prefix by running the listing method called list_name on the same object and taking
// its first item. A failed call and an empty list both give none, and the listing's result object
// is not handed on.
Impl prefix_lookup(const char* list_name) {
    return [=](Args& a) -> py::object {
        py::object prefix = a[1], prefix_key = a[2];
        // One of the two is enough. Only none counts as missing here, so an empty string passes
        // this check.
        check(!prefix.is_none() || !prefix_key.is_none(),
              "You must either provide prefix or prefix_key. prefix: " + std::string(py::str(prefix)) +
                  " , prefix_key :" + std::string(py::str(prefix_key)));
        // Passed by name because the prefix listings take with_write_access first; by position,
        // prefix would land in the flag.
        py::dict kw;
        kw["prefix"] = prefix;
        kw["prefix_key"] = prefix_key;
        py::tuple listed = a[0].attr(list_name)(**kw);
        py::list items = listed[0];
        return listed[1].attr("success").cast<bool>() && py::len(items) > 0 ? py::object(items[0]) : py::none();
    };
}

// Like prefix_lookup, but both filters are required and the listing's result is returned next to
// the item. A search that worked but matched nothing gives none with a successful result, while a
// failed one gives none with the failure.
Impl name_lookup(const char* list_name, const char* name_key) {
    return [=](Args& a) -> py::object {
        py::object prefix = a[1], name = a[2];
        check(given(prefix), "prefix must not be None");
        check(given(name), std::string(name_key) + " must not be None");
        py::dict kw;
        kw["prefix"] = prefix;
        // name_key is used as a keyword argument, so it must equal the parameter name that the
        // listing method declares, such as model_name for get_models.
        kw[name_key] = name;
        py::tuple listed = a[0].attr(list_name)(**kw);
        py::list items = listed[0];
        bool found = listed[1].attr("success").cast<bool>() && py::len(items) > 0;
        return py::make_tuple(found ? py::object(items[0]) : py::none(), listed[1]);
    };
}

// The unfiltered counterpart of list_call: it reads no argument beyond self and adds no query
// string.
Impl deployments_call(const char* path, const char* convert_name, const char* msg) {
    return [=](Args& a) -> py::object {
        py::object convert = converter(a[0], convert_name);
        return call_list(a[0], api_url(a[0], py::str(path)), msg, [&](py::handle record) { return convert(record); });
    };
}

// The id of a created model or app, none when the answer has no "id".
py::object created_id(py::object response) {
    py::object body = response.attr("json")();
    // Python's int accepts a number or its text, so an id of 17 and one of "17" both become 17.
    return body.contains("id") ? py::module_::import("builtins").attr("int")(body["id"]) : py::none();
}

py::object create_model(Args& a) {
    Form form;
    form.add("name", a[1]).add("prefix_key", a[2]);
    return call_pair(a[0], Call{"post", api_url(a[0], py::str("modelhost/models/")), form.fields},
                     "Could not create model", created_id);
}

py::object get_or_create_app(Args& a) {
    Form form;
    form.add("name", a[1]).add("prefix_key", a[2]).add("deployment_setting_key", a[3]);
    // Entry i belongs to argument 4 + i: visible_name is 4, description 5 and icon 6. This order
    // must follow the signature in add_creation. An option that is not given is left out of the
    // form.
    const char* optional[] = {"visible_name", "description", "icon"};
    for (std::size_t i = 0; i < 3; ++i)
        if (given(a[4 + i])) form.add(optional[i], a[4 + i]);
    // No listing is fetched first: the same single POST is sent whether or not the app exists.
    return call_pair(a[0], Call{"post", api_url(a[0], py::str("apphost/apps/")), form.fields},
                     "Could not create app", created_id);
}

// Builds the handler that creates a version of a model or an app. The twins name their form fields
// differently, model_meta_id with deployment_key against app_meta_id with deployment_setting_key,
// so the names are parameters while the argument order of id, deployment and version is shared.
Impl version_call(const char* path, const char* id_field, const char* deployment_field, const char* convert_name,
                  const char* msg) {
    return [=](Args& a) -> py::object {
        Form form;
        form.add(id_field, a[1]).add(deployment_field, a[2]).add("version", a[3]);
        py::object self = a[0];
        return call_pair(self, Call{"post", api_url(self, py::str(path)), form.fields}, msg,
                         [&](py::object response) { return converter(self, convert_name)(response.attr("json")()); });
    };
}

// The token travels in a form body of a GET, as the console expects it.
Impl token_call(const char* path, const char* id_field, const char* msg) {
    return [=](Args& a) -> py::object {
        Form form;
        // Both values are turned into text: model 17 with a true upload becomes model_id "17" and
        // upload "True", with Python's capital letter.
        form.add(id_field, py::str(a[1])).add("upload", py::str(py::bool_(a[2])));
        return call_pair(a[0], Call{"get", api_url(a[0], py::str(path)), form.fields}, msg,
                         token_in);
    };
}

py::object get_model_by_id(Args& a) {
    py::object self = a[0];
    py::str id(a[1]);
    py::object url = api_url(self, py::str("modelhost/models/") + path_piece(id) + py::str("/"));
    // The local keeps the text alive while call_pair works with the pointer from c_str.
    std::string msg = "Could not get model. model_id " + std::string(id);
    return call_pair(self, Call{"get", url}, msg.c_str(), [&](py::object response) {
        return converter(self, "convert_model_dict_to_model_meta")(response.attr("json")());
    });
}

Impl publish_call(const char* path, const char* msg) {
    return [=](Args& a) -> py::object {
        // Version 7 of a model gives modelhost/model-versions/7/publish/, which is patched without
        // form fields.
        py::object url = api_url(a[0], py::str(path) + path_piece(a[1]) + py::str("/publish/"));
        return call_result(a[0], Call{"patch", url}, msg);
    };
}

// The move carries the temporary Fn into the return value before it is destroyed at the end of the
// statement.
Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

void add_listings(ClassBuilder& cls) {
    // The numbers in braces are argument positions, counted with self as 0. Here prefix is 2 and
    // prefix_key is 3, hence {3, 2}; reordering the arguments without the numbers would send a
    // value under the wrong name.
    cls.method(method("get_model_prefixes").arg("with_write_access", py::bool_(false), "bool")
                   .arg("prefix", py::none(), "Optional[str]").arg("prefix_key", py::none(), "Optional[str]"),
               list_call("modelhost/model-prefixes/", "convert_model_prefix_dict_to_model_prefix",
                         "Could not get model prefix list.", {"prefix_key", "prefix"}, {3, 2}, true));
    cls.method(method("get_app_prefixes").arg("with_write_access", py::bool_(false), "bool")
                   .arg("prefix", py::none(), "Optional[str]").arg("prefix_key", py::none(), "Optional[str]"),
               list_call("apphost/app-prefixes/", "convert_app_prefix_dict_to_app_prefix",
                         "Could not get app prefix list.", {"prefix_key", "prefix"}, {3, 2}, true));
    // prefix_key comes before prefix here, the reverse of the prefix listings, so the positions
    // run 1, 2, 3 and no flag is read.
    cls.method(method("get_models").arg("prefix_key", py::none(), "Optional[str]")
                   .arg("prefix", py::none(), "Optional[str]").arg("model_name", py::none(), "Optional[str]"),
               list_call("modelhost/models/", "convert_model_dict_to_model_meta", "Could not get model list.",
                         {"prefix_key", "prefix", "model_name"}, {1, 2, 3}, false));
    cls.method(method("get_apps").arg("prefix_key", py::none(), "Optional[str]")
                   .arg("prefix", py::none(), "Optional[str]").arg("app_name", py::none(), "Optional[str]"),
               list_call("apphost/apps/", "convert_app_dict_to_app_meta", "Could not get app list.",
                         {"prefix_key", "prefix", "app_name"}, {1, 2, 3}, false));
    // prefix stands before prefix_key to match a[1] and a[2] in prefix_lookup. The listing is
    // looked up by its Python name at call time, so renaming it means changing the text given here
    // too.
    cls.method(method("get_model_prefix").arg("prefix", py::none(), "Optional[str]")
                   .arg("prefix_key", py::none(), "Optional[str]"),
               prefix_lookup("get_model_prefixes"));
    cls.method(method("get_app_prefix").arg("prefix", py::none(), "Optional[str]")
                   .arg("prefix_key", py::none(), "Optional[str]"),
               prefix_lookup("get_app_prefixes"));
    cls.method(method("get_model_by_prefix_and_name").arg("prefix", "str").arg("model_name", "str"),
               name_lookup("get_models", "model_name"));
    cls.method(method("get_app_by_prefix_and_name").arg("prefix", "str").arg("app_name", "str"),
               name_lookup("get_apps", "app_name"));
}

void add_creation(ClassBuilder& cls) {
    cls.method(method("get_model_deployments"),
               deployments_call("modelhost/model-deployments/", "convert_model_deployment_dict_to_model_deployment",
                                "Could not get model deployment list."));
    cls.method(method("get_app_deployment_settings"),
               deployments_call("apphost/app-deployments/",
                                "convert_app_deployment_setting_dict_to_app_deployment_setting",
                                "Could not get app deployment setting list."));
    cls.method(method("create_model").arg("name", "str").arg("prefix_key", "str"), create_model);
    cls.method(method("get_or_create_app").arg("name", "str").arg("prefix_key", "str")
                   .arg("deployment_setting_key", "str").arg("visible_name", py::none(), "Optional[str]")
                   .arg("description", py::none(), "Optional[str]").arg("icon", py::none(), "Optional[str]"),
               get_or_create_app);
    // The Python argument is model_id, but the form field it fills is model_meta_id.
    cls.method(method("create_model_meta_version").arg("model_id", "int").arg("deployment_key", "str")
                   .arg("version", py::none(), "Optional[str]"),
               version_call("modelhost/model-versions/", "model_meta_id", "deployment_key",
                            "convert_model_version_dict_to_model_version", "Could not create model version"));
    cls.method(method("create_app_meta_version").arg("app_id", "int").arg("deployment_setting_key", "str")
                   .arg("version", py::none(), "Optional[str]"),
               version_call("apphost/app-versions/", "app_meta_id", "deployment_setting_key",
                            "convert_app_version_dict_to_app_version", "Could not create app version"));
}

void add_tokens_and_publishing(ClassBuilder& cls) {
    cls.method(method("get_model_token").arg("model_id", "int").arg("upload", "bool"),
               token_call("modelhost/model-auth/", "model_id", "Could not get model auth token"));
    cls.method(method("get_app_token").arg("app_id", "int").arg("upload", "bool"),
               token_call("apphost/app-auth/", "app_id", "Could not get app auth token."));
    cls.method(method("get_model_by_id").arg("model_id", "int"), get_model_by_id);
    cls.method(method("publish_model_meta_version").arg("model_meta_version_id", "int"),
               publish_call("modelhost/model-versions/", "Could not publish model meta version"));
    cls.method(method("publish_app_meta_version").arg("app_meta_version_id", "int"),
               publish_call("apphost/app-versions/", "Could not publish app meta version"));
}

}  // namespace

// Adds to a class that the caller is still assembling, so build is left to the caller. The lookups
// find their listings only when called, so the three groups do not depend on their order.
void add_hosting_calls(ClassBuilder& cls) {
    add_listings(cls);
    add_creation(cls);
    add_tokens_and_publishing(cls);
}

}  // namespace hlv::k8s_console_api
