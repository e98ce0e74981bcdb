// ModelConfParser reads the section "model" with the interpreter's own INI
// reader, so the quirks description files rely on (continuation lines,
// percent interpolation, the DEFAULT section) are exactly configparser's.
#include "model_manifest/conf_parser.hpp"

#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::model_manifest {

namespace {

// Loads a model description into plain Python attributes when the object is constructed, then
// answers questions from those attributes. The constructor settles the path and the text, feeds
// the text to one ConfigParser held in self.config, and reads each key through read_value, which
// cleans the text and turns a missing key into a default. Missing keys do not stop construction:
// verify_model_conf reports them as text, and get_model_artifact_list fails its checks when a
// value it needs is absent. Order matters inside the constructor, since later steps read
// attributes set by earlier ones.
constexpr const char* kSection = "model";

bool truthy(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

bool path_exists(py::handle path) { return import_attr("os.path", "exists")(path).cast<bool>(); }

// Strips each character in turn, one pass, as str.strip(ch) does.
py::object strip_each(py::object text, const char* chars) {
    // The order of chars matters, because a character uncovered by a later strip is not revisited.
    // With space, double quote and single quote, the text ' a ' in single quotes loses the quotes
    // last and keeps its inner spaces.
    for (const char* c = chars; *c; ++c) text = text.attr("strip")(py::str(std::string(1, *c)));
    return text;
}

py::object read_value(py::handle self, py::handle section, py::handle key, py::handle default_value) {
    try {
        // Only a missing section or option yields the default. A key that is present but empty
        // comes back as an empty string, which callers testing with truthy treat like None.
        return strip_each(self.attr("config").attr("get")(section, key), " \"'\n");
    } catch (py::error_already_set& e) {
        if (e.matches(import_attr("configparser", "NoSectionError")) ||
            e.matches(import_attr("configparser", "NoOptionError")))
            return py::reinterpret_borrow<py::object>(default_value);
        // Other failures, such as a bad percent interpolation, go on to the caller instead of
        // passing for a missing key.
        throw;
    }
}

py::object read_key(py::handle self, const char* key) {
    return read_value(self, py::str(kSection), py::str(key), py::none());
}

py::object root_path(py::handle self) {
    py::object folder = import_attr("os.path", "dirname")(self.attr("model_conf_path"));
    // The folder has to exist on disk, since artifact paths are later resolved against it.
    check(path_exists(folder), "");
    return folder;
}

py::object read_file(py::handle path) {
    py::object file = import_attr("builtins", "open")(path);
    try {
        py::object text = file.attr("read")();
        file.attr("close")();
        return text;
    } catch (py::error_already_set&) {
        // Closes the file on the failing path too, then lets the original exception continue.
        file.attr("close")();
        throw;
    }
}

void read_features(py::handle self) {
    py::object features = read_key(self, "features");
    if (!truthy(features)) return;
    // This is the list object the constructor stored, not a copy, so appending here fills the
    // attribute.
    py::list out = self.attr("features_list");
    // "a, b" gives "a" and "b". An empty piece between two commas is kept as an empty string and
    // counts as a feature.
    for (py::handle item : features.attr("split")(","))
        out.append(strip_each(py::reinterpret_borrow<py::object>(item), " \"'"));
}

void read_features_help(py::handle self) {
    py::object help = read_key(self, "features_help");
    if (!truthy(help)) return;
    py::list items = help.attr("split")(",");
    // Help texts pair with features by position, so the counts must agree: three features with two
    // help texts print the message and leave features_help_list empty. This relies on
    // read_features having run first.
    const size_t features = py::len(self.attr("features_list"));
    if (items.size() != features) {
        print_err("Error reading 'features_help' key in model .conf file. Number of help info (" +
                  std::to_string(items.size()) + ") does not match number of items in 'features' (" +
                  std::to_string(features) + "). Feature help will be ignored");
        return;
    }
    py::list out = self.attr("features_help_list");
    for (py::handle item : items) {
        py::object text = py::reinterpret_borrow<py::object>(item);
        // One pass can uncover a character whose turn is already over. For tab, space, "x" the
        // first pass removes only the tab, and the second removes the space; three passes handle a
        // few such layers.
        for (int pass = 0; pass < 3; ++pass) text = strip_each(text, " \"'\n\t");
        out.append(text);
    }
}

py::object init(Args& a) {
    py::object self = a[0], path = a[1], content = a[2];
    // A path beginning with "s3" in either case skips the existence test; other paths must exist.
    check(truthy(path.attr("lower")().attr("startswith")("s3")) || path_exists(path), "");
    self.attr("config") = import_attr("configparser", "ConfigParser")();
    self.attr("model_conf_content") = content;
    self.attr("model_conf_path") = path;
    // get_model_root_path reads model_conf_path, so the path has to be stored first. The call goes
    // through the attribute, so an override is honoured.
    self.attr("model_root_dir") = self.attr("get_model_root_path")();
    // Content passed by the caller wins and the file is not opened. None or an empty string means
    // the file is read, and an empty file then fails the check below.
    if (!truthy(content)) self.attr("model_conf_content") = read_file(path);
    check(truthy(self.attr("model_conf_content")), "A local path with model conf or model conf content needs to passed");
    // Has to come before the first read_key, which looks values up in this parser.
    self.attr("config").attr("read_string")(self.attr("model_conf_content"));
    self.attr("name") = read_key(self, "name");
    self.attr("desc") = read_key(self, "desc");
    // A fresh list for each object, created before read_features appends to it.
    self.attr("features_list") = py::list();
    self.attr("predicted_label_name") = read_key(self, "predicted_label_name");
    self.attr("contact") = read_key(self, "contact");
    self.attr("features_help_list") = py::list();
    for (const char* key : {"model_artifacts", "model_artifacts_include_sub_dirs", "model_file"})
        self.attr(key) = read_key(self, key);
    read_features(self);
    read_features_help(self);
    return py::none();
}

// Returns one line per missing key, each ending in a newline, so an empty string means nothing is
// missing. Without name and desc the result has two lines. An empty features_list counts as
// missing, and the constructor does not run this test itself.
py::object verify(Args& a) {
    py::object self = a[0];
    std::string errors;
    auto require = [&](bool present, const char* line) {
        if (!present) errors += std::string(line) + "\n";
    };
    require(truthy(self.attr("name")), "'name' key (model name) is missing.");
    require(truthy(self.attr("desc")), "'desc' key (model description) is missing.");
    require(truthy(self.attr("features_list")), "'features' key with a list of features separated by comma (,) is missing.");
    require(truthy(self.attr("predicted_label_name")), "'predicted_label_name' key is missing.");
    require(truthy(self.attr("model_file")), "'model_file' key needs to be defined.");
    return py::str(errors);
}

py::object artifact_list(Args& a) {
    py::object self = a[0];
    py::object conf_path = self.attr("model_conf_path"), root = self.attr("model_root_dir");
    check(truthy(conf_path), "");
    check(truthy(root), "");
    py::object full_path = import_attr("halvoracore.disk_file", "LocalFile").attr("get_full_path");
    py::list out;
    py::object artifacts = self.attr("model_artifacts");
    if (truthy(artifacts)) {
        // A lone "*" stands for the whole root folder, added as one entry rather than listed file
        // by file.
        if (artifacts.equal(py::str("*"))) {
            out.append(root);
        } else {
            for (py::handle item : artifacts.attr("split")(","))
                out.append(full_path(item.attr("strip")().attr("replace")("*", ""), root));
        }
    }
    // Duplicates are found by string equality. The description path goes in as the caller gave it,
    // so another spelling of the same path counts as a different entry.
    if (!out.contains(conf_path)) out.append(conf_path);
    py::object model_file = self.attr("model_file");
    // model_file is optional for the constructor but required here.
    check(truthy(model_file), "");
    py::object model_path = full_path(model_file, root);
    if (!out.contains(model_path)) out.append(model_path);
    return std::move(out);
}

}  // namespace

void bind_conf_parser(py::module_ m) {
    ClassBuilder c(m, "ModelConfParser");
    c.method(Fn("__init__").arg("self").arg("model_conf_path", "str").arg("model_conf_content", py::none(), "Optional[str]"),
             init);
    c.method(Fn("verify_model_conf").arg("self").returns("str"), verify);
    c.method(Fn("get_model_root_path").arg("self").returns("str"), [](Args& a) { return root_path(a[0]); });
    c.method(Fn("get_model_artifact_list").arg("self").returns("list"), artifact_list);
    // The constructor calls read_value directly, so overriding _read in a subclass does not change
    // what gets loaded.
    c.method(Fn("_read").arg("self").arg("section", "str").arg("key", "str").arg("default_value", py::none())
                 .returns("Optional[str]"),
             [](Args& a) { return read_value(a[0], a[1], a[2], a[3]); });
    c.build();
}

}  // namespace hlv::model_manifest
