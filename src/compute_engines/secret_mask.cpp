/*
 * Decides from a setting's name alone whether its value may appear in a listing. Both listing
 * functions pass each pair through shown_value, so a rule added to is_secret_setting takes effect
 * in text and tuples alike.
 */
#include "compute_engines/secret_mask.hpp"

namespace hlv::compute_engines {

namespace {

const char* const secret_suffixes[] = {"fs.s3a.access.key", "fs.s3a.secret.key", "fs.s3a.session.token"};
const char* const secret_words[] = {"secret", "password", "token", "credential"};

bool contains(const py::str& text, const char* part) { return text.attr("__contains__")(part).cast<bool>(); }

}  // namespace

bool is_secret_setting(py::handle name) {
    py::str text = py::str(name);
    for (const char* suffix : secret_suffixes)
        if (text.attr("endswith")(suffix).cast<bool>()) return true;
    // The suffixes above are matched in the case given; the tests from here on ignore case, so
    // "keyPassword" is caught by "password".
    py::str lower = text.attr("lower")();
    for (const char* word : secret_words)
        if (contains(lower, word)) return true;
    // Splits once from the right: "a.b.key" gives "key", and a name without dots gives itself.
    // "spark.keystore" does not match.
    py::object last = lower.attr("rsplit")(".", 1)[py::int_(-1)];
    return last.equal(py::str("key"));
}

py::object shown_value(py::handle name, py::handle value) {
    if (is_secret_setting(name)) return py::str(secret_mask);
    return py::reinterpret_borrow<py::object>(value);
}

std::string masked_listing(py::handle pairs) {
    std::string out;
    for (py::handle pair : pairs) {
        py::object name = pair[py::int_(0)];
        // The value is turned into text only after masking, so a credential never enters the
        // string.
        out += py::str(name).cast<std::string>() + ": " +
               py::str(shown_value(name, pair[py::int_(1)])).cast<std::string>() + "\n";
    }
    return out;
}

py::list masked_pairs(py::handle pairs) {
    py::list out;
    for (py::handle pair : pairs) {
        py::object name = pair[py::int_(0)];
        // Values that are not masked keep their Python type here, unlike in the text listing.
        out.append(py::make_tuple(name, shown_value(name, pair[py::int_(1)])));
    }
    return out;
}

}  // namespace hlv::compute_engines
