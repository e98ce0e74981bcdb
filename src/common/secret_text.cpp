#include "common/secret_text.hpp"

#include "common/pyutil.hpp"

namespace hlv {

namespace {

constexpr const char* mask = "***";

// Each escaped form also as its UTF-8 bytes read as Latin-1: the text of an
// answer that declares no character set.
void add_forms(py::set& forms, py::handle secret) {
    py::dict no_safe;
    no_safe["safe"] = py::str("");
    py::str quoted = json_dumps(secret);
    for (py::object form : {py::reinterpret_borrow<py::object>(secret),
                            import_attr("urllib.parse", "quote_plus")(secret, **no_safe),
                            import_attr("urllib.parse", "quote")(secret, **no_safe),
                            import_attr("html", "escape")(secret), py::object(quoted[py::slice(1, -1, 1)])}) {
        forms.add(form);
        forms.add(form.attr("encode")("utf-8").attr("decode")("latin-1"));
    }
}

}  // namespace

py::str mask_secrets(py::handle text, py::handle secrets) {
    py::set forms;
    for (py::handle secret : secrets)
        if (py::isinstance<py::str>(secret) && py::len(secret) > 0) add_forms(forms, secret);
    py::dict longest_first;
    longest_first["key"] = py::module_::import("builtins").attr("len");
    longest_first["reverse"] = py::bool_(true);
    py::str out = py::str(text);
    for (py::handle form : py::module_::import("builtins").attr("sorted")(forms, **longest_first))
        out = out.attr("replace")(form, mask);
    return out;
}

py::str basic_auth_token(py::handle user, py::handle password) {
    py::object pair = py::str("{}:{}").format(user, password).attr("encode")("utf-8");
    return py::str(import_attr("base64", "b64encode")(pair).attr("decode")("ascii"));
}

}  // namespace hlv
