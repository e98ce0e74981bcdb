// ModelHostClient: posts a model folder to the model host and reads back
// what it says about a deployed model.
#include <array>

#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/folder_walk.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "model_hosting/hosting_common.hpp"
#include "model_hosting/parts.hpp"

namespace hlv::model_hosting {

namespace {

using namespace hosting;

// In seconds. `http` applies it to the request and then again to reading the body, so a metadata
// call may last longer than this number.
constexpr int meta_timeout_sec = 5;

py::object core_def(const char* name) { return import_attr("halvoracore.core_types", "CoreDef").attr(name); }

py::object path_join(py::handle dir, const char* name) { return import_attr("os.path", "join")(dir, name); }

// Both attributes are needed later: uploads and metadata calls resolve addresses through the
// first, and `refused` reads the second from `self`. A subclass with its own `__init__` has to set
// them as well.
py::object init(Args& a) {
    a[0].attr("model_host_url_resolver") = import_attr(module_name, "ModelHostUrlResolver")();
    a[0].attr("error_converter") = import_attr(module_name, "ApiErrorConverter")();
    return py::none();
}

py::object in_cluster_headers(Args& a) {
    py::object token = a[0], model_id = a[1], prefix = a[2], version = a[3];
    // Only none is refused; an empty text passes. The checks come before any header is built, so a
    // partly filled dict is not returned.
    check(!token.is_none(), "");
    check(!model_id.is_none(), "");
    check(!prefix.is_none(), "");
    check(!version.is_none(), "");
    py::dict header = bearer_header(token);
    // The id is declared an integer, and `requests` accepts header values only as text or bytes,
    // hence the conversion. Version and prefix are entered as they came and so must be text
    // already.
    header["x-hlv-model-id"] = py::str(model_id);
    header["x-hlv-model-version"] = version;
    header["x-hlv-model-prefix"] = prefix;
    return header;
}

// Enters the model file `name` when it is there to send, and says whether it
// did.  Anything that exists counts, a folder too (reading it then fails the
// upload), except what must stay home: a link that leads out of the folder and
// a special file, each skipped with a word.
bool present(py::handle self, py::handle model_dir, py::handle root, const char* name, py::dict& files) {
    py::object path = path_join(model_dir, name);
    EntryKind kind = classify_entry(path, root);
    FolderWalkOptions options;
    options.noun = "model";
    options.logger = self.attr("logger");
    // Tested before `is_skipped`, so an entry of this kind is passed over without a report.
    if (kind == EntryKind::broken) return false;
    if (is_skipped(kind, options)) {
        report_skip(options, kind, py::str(name));
        return false;
    }
    // The key is the bare file name and becomes the name the file is posted under; the value is
    // the path, which `do_upload` reads later.
    files[name] = path;
    return true;
}

// model.zip stands for the whole model: a pickle or script beside it stays home.
py::object files_dict(Args& a) {
    py::object self = a[0], model_dir = a[1];
    // The order matters: an empty argument gets its own message, then a missing folder raises, and
    // only then is the real folder worked out, against which each entry is classified.
    check(truthy(model_dir), "model_dir must be provided");
    require_folder(model_dir);
    py::dict files;
    py::object root = real_folder(model_dir);
    // The result is ignored because model.json is optional: `do_upload` sends an empty JSON object
    // in its place.
    present(self, model_dir, root, "model.json", files);
    // With model.zip and model.pkl in the folder, only the zip is sent. If the zip is absent or
    // was skipped, model.pkl and model.py are each tried, and both go when both are there.
    if (!present(self, model_dir, root, "model.zip", files))
        for (const char* name : {"model.pkl", "model.py"}) present(self, model_dir, root, name, files);
    self.attr("logger").attr("debug")(py::str("files_dict : ") + py::str(files));
    return files;
}

// Resolves the addresses, collects and reads the files, chooses the headers and hands everything
// to `post_with_retries`. Exceptions are not caught here; `upload` runs this inside
// `guarded_upload`. The helper methods are called through `self`, so a subclass can replace them.
py::object do_upload(py::handle self, Args& a) {
    py::object host_url = a[1], key = a[2], token = a[3], prefix = a[4], model_id = a[5], name = a[6],
               version = a[7], model_dir = a[8];
    py::object logger = self.attr("logger");
    py::dict kw;
    kw["original_host_url"] = host_url;
    kw["deployment_key"] = key;
    kw["prefix"] = prefix;
    kw["model_name"] = name;
    // The resolver wants a version record, while the in-cluster header further down carries the
    // version text as given.
    kw["version_info"] = import_attr("halvoracore.console_records", "ModelVersionInfo").attr("create_from_version")(version);
    py::object info = self.attr("model_host_url_resolver").attr("resolve")(**kw);
    logger.attr("debug")(py::str("Uploading model files. URL: ") + py::str(info.attr("upload_url")));
    py::dict files_map = self.attr("_create_uploading_files_dict")(model_dir);
    py::list files;
    // Each file is read whole into memory before the first attempt, so the same list can be posted
    // again after a 404. An open file would already stand at its end on the second attempt.
    for (auto item : files_map) files.append(py::make_tuple(item.first, read_whole(item.second)));
    if (!files_map.contains("model.json")) files.append(py::make_tuple("model.json", "{}"));
    // Model id, version and prefix travel as headers only to an address the resolver marked as
    // in-cluster; other hosts get the bearer header alone.
    py::object headers = truthy(info.attr("in_cluster"))
                             ? self.attr("_get_in_cluster_header_dict")(token, model_id, prefix, version)
                             : self.attr("_get_header_dict")(token);
    UploadWords words{"Model", "model", " : ", core_def("MODEL_UPLOAD_RETRY_COUNT"),
                      core_def("MODEL_UPLOAD_WAIT_BETWEEN_RETRIES_SEC")};
    // Two addresses are in play: the files are posted to `upload_url`, while `model_url` is what
    // the caller receives on success.
    return post_with_retries(logger, info.attr("upload_url"), headers, files, proxy_settings(),
                             info.attr("model_url"), words);
}

py::object upload(Args& a) {
    // a[3] is the token. It is named as a secret so that the guard can mask it in the texts of an
    // exception before that exception is logged and recorded.
    py::object self = a[0];
    return guarded_upload(self.attr("logger"), "Error happened while trying to upload model files.",
                          py::make_tuple(a[3]), [&] { return do_upload(self, a); });
}

// One row of the header table: the header to look for, the attribute of the metadata object it
// fills, and whether the text is first converted with Python's `int`.
struct HeaderField {
    const char* header;
    const char* field;
    bool integer;
};

// The order counts when a value is bad, since `header_meta` stops at the first failure. A further
// header needs a row here, the new array size and a matching field on ModelAPIHeaderMeta.
constexpr std::array<HeaderField, 9> header_fields{{
    {"x-hlv-model-id", "model_id", true},
    {"x-hlv-model-version", "model_version", false},
    {"x-hlv-deployment-key", "model_deployment_key", false},
    {"x-hlv-pod-name", "pod_name", false},
    {"x-hlv-model-prefix", "model_prefix", false},
    {"x-hlv-model-name", "model_name", false},
    {"x-hlv-model-weight", "traffic_weight", true},
    {"x-hlv-auth-detail", "auth_detail", false},
    {"x-hlv-extra-config", "extra_config", false},
}};

// Gives back a metadata object even when parsing fails, holding whatever was set up to then. If
// x-hlv-model-weight is "abc", `int` raises: the six rows before it stay filled, while
// `traffic_weight` and the two rows after it keep their defaults.
py::object header_meta(Args& a) {
    py::object self = a[0], headers = a[1];
    py::object meta = import_attr("halvoracore.wire_messages", "ModelAPIHeaderMeta")();
    if (headers.is_none()) return meta;
    try {
        for (const HeaderField& f : header_fields) {
            int found = PySequence_Contains(headers.ptr(), py::str(f.header).ptr());
            if (found < 0) throw py::error_already_set();
            // An absent header is no error; the field keeps the default it got when the object was
            // created.
            if (found == 0) continue;
            py::object value = headers[py::str(f.header)];
            meta.attr(f.field) = f.integer ? py::object(py::module_::import("builtins").attr("int")(value)) : value;
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = py::bool_(true);
        self.attr("logger").attr("error")("Could not parse model api headers", **kw);
    }
    return meta;
}

py::object meta_address(py::handle self, Args& a) {
    py::object host_url = a[1], api_url = a[3], prefix = a[4], name = a[5], version_info = a[6];
    // A given API address wins outright: host, prefix, name and version are then not looked at, so
    // they may be none. Without it, prefix and name are both required.
    if (truthy(api_url)) return api_url;
    check(truthy(prefix), "no model prefix provided");
    check(truthy(name), "no model_name provided");
    py::dict kw;
    kw["original_host_url"] = host_url;
    kw["prefix"] = prefix;
    kw["model_name"] = name;
    kw["version_info"] = version_info;
    // Asks the resolver for the metadata address of the model; `version_info` may still be none at
    // this point.
    kw["get_meta"] = py::bool_(true);
    return self.attr("model_host_url_resolver").attr("resolve_model_url")(**kw);
}

// Without a model name (addressed by API address alone) the address names the model.
py::object failure_message(Args& a, py::handle url) {
    py::object name = a[5], version_info = a[6];
    py::object msg = py::str("Could not read model metadata for ") + py::str(truthy(name) ? name : url);
    // The version is added only when there is one. Name "churn" with version "3" ends in "for
    // churn v3"; without version information it ends in "for churn".
    if (!version_info.is_none() && truthy(version_info.attr("version")))
        msg = msg + py::str(" v") + py::str(version_info.attr("version"));
    return msg;
}

// One guard covers both a body that is not JSON and JSON that fails validation. In either case the
// header metadata is kept in the result, next to a none config and an error.
py::object model_config(py::handle meta, py::handle response) {
    try {
        py::object model_config = import_attr("halvoracore.wire_messages", "ModelConfig");
        py::object conf = model_config.attr("model_validate")(response.attr("json")());
        return py::make_tuple(meta, conf, success_result());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::dict kw;
        kw["error"] = py::bool_(true);
        kw["msg"] = py::str("Couldn't convert model_conf data from json.");
        kw["exc_info"] = py::bool_(true);
        return py::make_tuple(meta, py::none(), op_result(kw));
    }
}

py::object get_model_config(Args& a) {
    py::object self = a[0];
    py::object url = meta_address(self, a);
    py::dict kw;
    kw["headers"] = self.attr("_get_header_dict")(a[2]);
    py::object response = http("get", url, proxy_settings(), meta_timeout_sec, kw);
    // Read before the status is looked at, so the caller gets the header metadata for a refused
    // answer too. An exception from the request itself is not caught here and reaches the caller,
    // unlike in `upload`.
    py::object meta = self.attr("get_model_api_header_meta")(response.attr("headers"));
    if (truthy(response.attr("ok"))) return model_config(meta, response);
    return py::make_tuple(meta, py::none(), refused(self, response, failure_message(a, url)));
}

}  // namespace

void add_client(py::module_& m) {
    ClassBuilder c(m, "ModelHostClient");
    // Adds the logger, the constructor and `_get_header_dict`, which the upload and the metadata
    // call both use through `self`.
    add_client_basics(c, init);
    c.static_method(Fn("_get_in_cluster_header_dict").arg("token", "str").arg("model_id", "int").arg("prefix", "str")
                        .arg("version", "str").returns("dict"),
                    in_cluster_headers);
    // The implementations address arguments by position with `self` as a[0], so `model_dir` is
    // a[8] in `do_upload`. Reordering this list without changing the indices would silently swap
    // values.
    c.method(Fn("upload_model_files").arg("self").arg("host_url", "str").arg("deployment_key", "str")
                 .arg("token", "str").arg("prefix", "str").arg("model_id", "int").arg("model_name", "str")
                 .arg("version", "str").arg("model_dir", "str").returns("Tuple[Optional[str], OPResult]"),
             upload);
    c.method(Fn("_create_uploading_files_dict").arg("self").arg("model_dir", "str").returns("dict"), files_dict);
    c.method(Fn("get_model_config").arg("self").arg("host_url", "str").arg("token", "str")
                 .arg("model_api_url", py::none(), "str | None").arg("prefix", py::none(), "str | None")
                 .arg("model_name", py::none(), "str | None")
                 .arg("version_info", py::none(), "ModelVersionInfo | None")
                 .returns("tuple[ModelAPIHeaderMeta | None, ModelConfig | None, OPResult]"),
             get_model_config);
    c.method(Fn("get_model_api_header_meta").arg("self").arg("response_headers", "Optional['CaseInsensitiveDict']")
                 .returns("ModelAPIHeaderMeta"),
             header_meta);
    c.build();
}

}  // namespace hlv::model_hosting
