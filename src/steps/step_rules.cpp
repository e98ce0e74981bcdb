/*
 * Checks a step's parameters against a table with one rule for each covered step type.
 * validate_step finds the rule with rule_for and hands its tests to run in table order, and the
 * first that fails ends the check. The small builder functions fill in Test values so that the
 * table reads as a list of requirements: one_of, need and conn_pair ask for keys, count_in,
 * at_most and exactly limit the number of keys, and for_counts and when_present narrow when a test
 * applies. Tests look at which keys are present and how many, not at the values.
 */
#include "steps/step_rules.hpp"

#include <limits>

#include "common/errors.hpp"
#include "steps/step_record.hpp"

namespace hlv::steps {

namespace {

// Stands for no upper limit: the largest size_t, which no key count can exceed.
constexpr std::size_t any_count = std::numeric_limits<std::size_t>::max();

// One test of a rule. With `keys` it asks that one of them be present;
// without, that the key count lie in [low, high]. `only_counts` and
// `only_with` limit when the test runs at all.
struct Test {
    std::vector<std::string> keys;
    std::size_t low = 0, high = any_count;
    std::string text;  // presence: the message; count: the piece between type and count
    std::pair<std::size_t, std::size_t> only_counts{0, any_count};
    std::string only_with;
};

// The order of tests matters: the first to fail supplies the message, so key tests placed before
// the count report the missing name rather than a wrong number.
struct Rule {
    const char* step_type;
    std::vector<Test> tests;
};

Test one_of(std::vector<std::string> keys, std::string message) {
    Test t;
    t.keys = std::move(keys);
    t.text = std::move(message);
    return t;
}

Test need(const std::string& key) { return one_of({key}, "Step parameter " + key + " is missing"); }

// One of the two is enough, and having both passes this test as well; a count test in the same
// rule may still refuse it, as SAVE does with its limit of one key.
Test conn_pair(const std::string& a, const std::string& b) {
    return one_of({a, b}, "Must have step parameter " + a + " or " + b);
}

// Both ends are included. The keys stay empty, which is how run recognises a count test.
Test count_in(std::size_t low, std::size_t high, std::string piece) {
    Test t;
    t.low = low;
    t.high = high;
    t.text = std::move(piece);
    return t;
}

Test at_most(std::size_t n, std::string piece) { return count_in(0, n, std::move(piece)); }

Test exactly(std::size_t n, const std::string& piece) {
    // With n = 2 and " parameters, got ", a RENAME_COLUMN step with three keys reports
    // "RENAME_COLUMN step expects 2 parameters, got 3".
    return count_in(n, n, " step expects " + std::to_string(n) + piece);
}

Test for_counts(Test t, std::size_t low, std::size_t high) {
    t.only_counts = {low, high};
    return t;
}

// For RUN_CODE this makes SNIPPET_PARAMS compulsory only when SNIPPET_PATH is there.
Test when_present(Test t, std::string key) {
    t.only_with = std::move(key);
    return t;
}

// In the order in which types are compared.
const std::vector<Rule>& rules() {
    // Built on the first call and kept, so pointers to its rules stay valid. JOIN shows how the
    // numbers fit: one connection key plus five needed keys make the minimum of 6, three optional
    // keys raise it to 9, and from 7 keys on at least one must be an optional one.
    static const std::vector<Rule> table = {
        {"LOAD", {conn_pair("CONN_CONF", "CONN_CONF_FILE"), at_most(3, " step expects 3 or less, got ")}},
        {"NODE_MODEL_BUILD", {conn_pair("MODEL_CONF", "MODEL_CONF_FILE"), exactly(1, " parameter(s), got ")}},
        {"SAVE", {conn_pair("CONN_CONF", "CONN_CONF_FILE"), exactly(1, " parameter(s), got ")}},
        {"JOIN",
         {conn_pair("CONN_CONF", "CONN_CONF_FILE"), need("LEFT_KEY_COLUMN_NAME"), need("RIGHT_KEY_COLUMN_NAME"),
          need("JOIN_TECHNIQUE"), need("JOIN_SUFFIX_FOR_OVERLAP"), need("JOIN_SUMMARY_COLUMN"),
          count_in(6, 9, " step expects 6 to 9 parameters, got "),
          for_counts(one_of({"NODE_ENG_CONF", "RIGHT_SHEETDOC_UUID", "RIGHT_SHEETDOC_NAME"},
                            "Optional parameter(s) can only be NODE_ENG_CONF, RIGHT_SHEETDOC_UUID or "
                            "RIGHT_SHEETDOC_NAME"),
                     7, 9)}},
        {"DELETE_COLUMNS", {need("COLUMN_LIST"), exactly(1, " parameter(s), got ")}},
        {"RENAME_COLUMN", {need("FROM_COLUMN_NAME"), need("TO_COLUMN_NAME"), exactly(2, " parameters, got ")}},
        {"RENAME_COLUMNS", {need("COLUMNS_DICT"), exactly(1, " parameters, got ")}},
        {"CHANGE_COLUMN_TYPE", {need("COLUMN_NAME"), need("COLUMN_TYPE"), exactly(2, " parameters, got ")}},
        {"RUN_FILTER", {need("FILTER_EXPRESSION"), exactly(1, " parameter, got ")}},
        {"RUN_FORMULA",
         {need("NEW_COLUMN_NAME"), need("FORMULA_EXPRESSION"), at_most(4, " step expects 4 or less parameters, got ")}},
        {"ONE_HOT", {need("COLUMN_NAME"), need("COLUMN_PREFIX"), exactly(2, " parameters, got ")}},
        {"CATEGORICAL_MAP", {need("COLUMN_NAME"), need("COLUMN_SUFFIX"), exactly(2, " parameters, got ")}},
        {"SPLIT_COLUMN",
         {need("COLUMN_NAME"), need("SPLIT_USING"), at_most(3, " step expects 3 or less parameters, got "),
          for_counts(one_of({"NUMBER_OF_SPLITS"}, "3rd step parameter can be NUMBER_OF_SPLITS"), 3, 3)}},
        {"HANDLE_MISSING",
         {need("HANDLE_MISSING_TECHNIQUE"), at_most(3, " step expects 3 or less parameters, got "),
          for_counts(one_of({"COLUMN_LIST", "HANDLE_MISSING_CUSTOM_VALUE"},
                            "2nd or 3rd parameters need to be COLUMN_LIST or HANDLE_MISSING_CUSTOM_VALUE"),
                     2, 3)}},
        {"NODE_HANDLE_MISSING_INFER",
         {at_most(2, " step expects 2 or less parameters, got "),
          for_counts(one_of({"COLUMN_LIST"}, "2nd parameters need to be COLUMN_LIST, or there shouldn't be a 2nd "
                                             "parameter to apply to all columns"),
                     2, 2)}},
        {"PREDICT_API", {need("PREDICT_API_URL"), need("PREDICT_API_TOKEN")}},
        {"NODE_PREDICT", {need("NEW_COLUMN_NAME"), need("COLUMN_LIST")}},
        {"UPDATE_VALUES", {need("COLUMN_NAME"), need("OLD_VALUE"), need("NEW_VALUE"), exactly(3, " parameters, got ")}},
        {"RUN_CODE",
         {need("CODE_BLOCK"), when_present(need("SNIPPET_PARAMS"), "SNIPPET_PATH"),
          count_in(1, 5, " step expects 1 to 5 parameters, got ")}},
        {"RUN_SQL", {need("CODE_BLOCK"), need("TABLE_NAME"), exactly(2, " parameters, got ")}},
        {"SORT",
         {need("COLUMN_LIST"), at_most(2, " step expects 2 or less parameters, got "),
          for_counts(one_of({"ASCENDING_LIST"}, "Second parameter can only be ASCENDING_LIST"), 2, 2)}},
        {"GROUP_BY", {need("COLUMN_LIST"), need("GROUP_BY_AGG_DICT"), exactly(2, " parameters, got ")}},
        {"TIME_SAMPLE",
         {need("TIME_SAMPLE_DATE_COL"), need("TIME_SAMPLE_SUMMARY_COL"), need("TIME_SAMPLE_AGG_METHOD"),
          need("TIME_SAMPLE_FREQUENCY"), exactly(4, " parameters, got ")}},
    };
    return table;
}

const Rule* rule_for(py::handle step_type) {
    for (const Rule& rule : rules())
        if (py::str(rule.step_type).equal(step_type)) return &rule;
    return nullptr;
}

void run(const Test& t, py::handle params, std::size_t count, const std::string& type_text) {
    // A test outside its range counts as passed: SORT with one key skips the ASCENDING_LIST test,
    // with two it runs.
    if (count < t.only_counts.first || count > t.only_counts.second) return;
    if (!t.only_with.empty() && !has_param(params, t.only_with.c_str())) return;
    if (t.keys.empty()) {
        check(count >= t.low && count <= t.high, type_text + t.text + std::to_string(count));
        return;
    }
    bool present = false;
    for (const std::string& key : t.keys) present = present || has_param(params, key.c_str());
    check(present, t.text);
}

}  // namespace

void validate_step(py::handle step) {
    py::object params = step.attr("step_params");
    // Counts the keys given, recognised or not, so an unexpected extra key shows up in the count
    // tests.
    const std::size_t count = py::len(params.attr("keys")());
    py::object step_type = step.attr("step_type");
    const std::string type_text = py::str(step_type).cast<std::string>();
    const Rule* rule = rule_for(step_type);
    // Raised before the assertion check, so a type without a rule, such as NODE_RUN_SQL, fails
    // even under -O. Control must also leave the function here, because the rule is dereferenced
    // below.
    if (rule == nullptr) raise(PyExc_AttributeError, "Unknown step type " + type_text);
    if (!assertions_enabled()) return;
    for (const Test& t : rule->tests) run(t, params, count, type_text);
}

}  // namespace hlv::steps
