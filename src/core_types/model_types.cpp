/*
 * Recognises model types in free text and finds algorithms by short name. The search maps the
 * model type to one of the CoreDef lists, scans its hyphenated entries and builds a ModelAlgorithm
 * from the first match. Types are compared by their text, so a member and its value's text select
 * the same list.
 */
#include "core_types/model_types.hpp"

#include "common/errors.hpp"
#include "core_types/shared.hpp"

namespace hlv::core_types {

const std::vector<std::string> kModelTypes = {"CLASSIFICATION", "REGRESSION", "ANOMALY", "CLUSTERING", "TIME_SERIES"};

namespace {

// Pieces of free text, in test order, and the model type each names.
const std::pair<const char*, const char*> kPieces[] = {
    {"CLASSIFICATION", "CLASSIFICATION"}, {"REGRESSION", "REGRESSION"}, {"ANOMALY", "ANOMALY"},
    {"CLUSTER", "CLUSTERING"},            {"TIME", "TIME_SERIES"},
};

// Model types in the order find tries them, with their CoreDef lists.
const std::pair<const char*, const char*> kAlgoLists[] = {
    {"REGRESSION", "MODEL_REGRESSION_ALGO_LIST"},
    {"CLASSIFICATION", "MODEL_CLASSIFICATION_ALGO_LIST"},
    {"CLUSTERING", "MODEL_CLUSTERING_ALGO_LIST"},
    {"ANOMALY", "MODEL_ANOMALY_DETECTION_ALGO_LIST"},
    {"TIME_SERIES", "MODEL_TIME_SERIES_ALGO_LIST"},
};

py::object algo_list_of(py::handle model_type) {
    py::object model_types = own("ModelType");
    for (const auto& [member, list] : kAlgoLists)
        if (model_type.equal(model_types.attr(member))) return own("CoreDef").attr(list);
    raise(PyExc_TypeError, "model_type: " + py::str(model_type).cast<std::string>() + " not found");
}

}  // namespace

py::object model_type_eq(py::handle self, py::handle other) {
    // str(other) of another member is its value, through the __str__ bound in module.cpp, so
    // members and plain texts take the same path. Case counts here: "regression" does not equal
    // REGRESSION.
    return py::bool_(py::str(self.attr("value")).equal(py::str(other)));
}

// Members equal their value's text, so they hash as that text does.
py::object model_type_hash(py::handle self) { return py::int_(py::hash(py::str(self.attr("value")))); }

py::object model_type_from_str(py::handle cls, py::handle str_val) {
    py::object text = py::str(str_val).attr("upper")();
    // The first piece found wins: "time series regression" gives REGRESSION, because TIME is
    // tested last.
    for (const auto& [piece, member] : kPieces)
        if (text.contains(piece)) return cls.attr(member);
    raise(PyExc_NotImplementedError, "Unknown model type " + text.cast<std::string>());
}

py::object model_algorithm_init(Args& a) {
    a[0].attr("short_name") = a[1];
    a[0].attr("long_name") = a[2];
    return py::none();
}

py::object model_algorithm_find(py::handle short_name, py::handle model_type) {
    py::object entries = algo_list_of(model_type);
    py::object wanted = short_name.attr("lower")();
    for (py::handle entry : entries) {
        // Cuts at the first hyphen only, so later ones stay in the long name: "ab - C-D" gives
        // "ab" and "C-D". Without a hyphen the long name is empty.
        py::tuple parts = entry.attr("partition")("-");
        py::object entry_short = parts[0].attr("strip")();
        if (entry_short.attr("lower")().equal(wanted)) {
            return own("ModelAlgorithm")(entry_short, parts[2].attr("strip")());
        }
    }
    return py::none();
}

}  // namespace hlv::core_types
