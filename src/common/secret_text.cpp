#include "common/secret_text.hpp"

#include <algorithm>
#include <string>

#include "common/pyutil.hpp"

namespace hlv {

namespace {

constexpr const char* mask = "***";
// A shorter run of base64 inside a longer encoded text would match by
// chance; the secret itself, encoded alone, is always masked.
constexpr std::size_t min_base64_run = 6;

std::string base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned long group = 0;
        for (std::size_t b = 0; b < 3; ++b)
            group = group << 8 | (b < n ? static_cast<unsigned char>(bytes[i + b]) : 0u);
        for (std::size_t c = 0; c < 4; ++c) out += c <= n ? alphabet[(group >> (18 - 6 * c)) & 0x3F] : '=';
    }
    return out;
}

std::string url_safe(std::string text) {
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

// A form's UTF-8 bytes in base64, alone, and as they show inside the
// encoding of a longer text (a form body, a header block) at each of the three
// offsets a byte can have in a base64 group: only the characters that depend
// on the form's bytes alone.
void add_base64_forms(py::set& forms, const std::string& secret) {
    const std::string alone = base64(secret);
    for (const std::string& form : {alone, alone.substr(0, alone.find('='))}) {
        forms.add(py::str(form));
        forms.add(py::str(url_safe(form)));
    }
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string encoded = base64(std::string(offset, '\0') + secret);
        const std::size_t first = (8 * offset + 5) / 6, end = 8 * (offset + secret.size()) / 6;
        if (end < first + min_base64_run) continue;
        const std::string run = encoded.substr(first, end - first);
        forms.add(py::str(run));
        forms.add(py::str(url_safe(run)));
    }
}

// Each escaped form also as its UTF-8 bytes read as Latin-1 (the text of an
// answer that declares no character set) and in base64 (a body shown
// encoded holds the secret as the body carried it, form-encoded say).
void add_forms(py::set& forms, py::handle secret) {
    py::dict no_safe;
    no_safe["safe"] = py::str("");
    py::str quoted = json_dumps(secret);
    py::str shown = py::repr(secret);
    for (py::object form : {py::reinterpret_borrow<py::object>(secret),
                            import_attr("urllib.parse", "quote_plus")(secret, **no_safe),
                            import_attr("urllib.parse", "quote")(secret, **no_safe),
                            import_attr("html", "escape")(secret), py::object(quoted[py::slice(1, -1, 1)]),
                            py::object(shown[py::slice(1, -1, 1)])}) {
        forms.add(form);
        forms.add(form.attr("encode")("utf-8").attr("decode")("latin-1"));
        add_base64_forms(forms, form.cast<std::string>());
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

py::list header_secrets(py::handle headers) {
    py::list out;
    if (headers.is_none()) return out;
    // Header names are case-insensitive, and a plain dict keeps the caller's spelling.
    for (auto item : headers.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        py::object name = pair[0], value = pair[1];
        if (!py::isinstance<py::str>(name) || !py::isinstance<py::str>(value)) continue;
        if (!name.attr("lower")().equal(py::str("authorization"))) continue;
        out.append(value);
        out.append(value.attr("partition")(" ")[py::int_(2)]);
    }
    return out;
}

py::list request_header_secrets(py::handle response) {
    py::list out, answers(py::getattr(response, "history", py::list()));
    answers.append(response);
    for (py::handle answer : answers) {
        py::object request = py::getattr(answer, "request", py::none());
        if (!request.is_none()) out.attr("extend")(header_secrets(py::getattr(request, "headers", py::none())));
    }
    return out;
}

void mask_exception(py::handle error, py::handle secrets) {
    py::set seen;
    py::list pending;
    pending.append(error);
    while (py::len(pending) > 0) {
        py::object e = pending.attr("pop")();
        if (e.is_none() || seen.contains(e)) continue;
        seen.add(e);
        py::str text(e);
        py::str masked = mask_secrets(text, secrets);
        if (!masked.equal(text)) e.attr("args") = py::make_tuple(masked);
        pending.append(e.attr("__cause__"));
        pending.append(e.attr("__context__"));
    }
}

py::str basic_auth_token(py::handle user, py::handle password) {
    py::object pair = py::str("{}:{}").format(user, password).attr("encode")("utf-8");
    return py::str(import_attr("base64", "b64encode")(pair).attr("decode")("ascii"));
}

}  // namespace hlv
