// The column operations: each builds one step of a fixed type from its
// arguments, in the order of its parameter map, and runs it on the worker.
#include <vector>

#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Turns Python calls on a handle into worker steps. Two static tables describe the operations
// whose arguments map one to one onto step parameters; bind registers a method for each row, whose
// handler copies the arguments into a dict and passes it to run. Filling in missing values and
// sorting must first decide what to send, so they have handlers of their own that end in the same
// run. add_column_operations registers them between the two tables.
struct Param {
    const char* arg;
    const char* key;
    // Goes into the signature only; the handlers here pass values on without testing them against
    // it.
    const char* hint;
};

struct Operation {
    const char* name;
    const char* step_type;
    // The order serves twice: as the positional order of the Python arguments and as the order of
    // keys in the step's dict. Swapping two entries changes what existing positional calls mean.
    std::vector<Param> params;
};

const std::vector<Operation>& plain_operations() {
    static const std::vector<Operation> ops = {
        {"delete_columns", "DELETE_COLUMNS", {{"column_list", "COLUMN_LIST", "List[str]"}}},
        {"rename_column", "RENAME_COLUMN",
         {{"from_column_name", "FROM_COLUMN_NAME", "str"}, {"to_column_name", "TO_COLUMN_NAME", "str"}}},
        {"rename_columns", "RENAME_COLUMNS", {{"columns_dict", "COLUMNS_DICT", "dict"}}},
        {"change_column_type", "CHANGE_COLUMN_TYPE",
         {{"column_name", "COLUMN_NAME", "str"}, {"column_type", "COLUMN_TYPE", "str"}}},
        {"filter", "RUN_FILTER", {{"filter_expression", "FILTER_EXPRESSION", "str"}}},
        {"one_hot", "ONE_HOT", {{"column_name", "COLUMN_NAME", "str"}, {"column_prefix", "COLUMN_PREFIX", "str"}}},
        {"categorical_map", "CATEGORICAL_MAP",
         {{"column_name", "COLUMN_NAME", "str"}, {"column_suffix", "COLUMN_SUFFIX", "str"}}},
        {"split_column", "SPLIT_COLUMN", {{"column_name", "COLUMN_NAME", "str"}, {"split_using", "SPLIT_USING", "str"}}},
    };
    return ops;
}

const std::vector<Operation>& later_operations() {
    static const std::vector<Operation> ops = {
        {"group_by_column", "GROUP_BY",
         {{"columns", "COLUMN_LIST", "List[str]"}, {"aggregation", "GROUP_BY_AGG_DICT", "dict"}}},
        {"time_sample", "TIME_SAMPLE",
         {{"date_column", "TIME_SAMPLE_DATE_COL", "str"},
          {"summary_column", "TIME_SAMPLE_SUMMARY_COL", "str"},
          {"summary_method", "TIME_SAMPLE_AGG_METHOD", "str"},
          {"frequency", "TIME_SAMPLE_FREQUENCY", "str"}}},
        {"update_values", "UPDATE_VALUES",
         {{"column_name", "COLUMN_NAME", "str"}, {"old_value", "OLD_VALUE", "str"}, {"new_value", "NEW_VALUE", "str"}}},
        {"run_formula", "RUN_FORMULA",
         {{"new_column_name", "NEW_COLUMN_NAME", "str"}, {"formula_expression", "FORMULA_EXPRESSION", "str"}}},
    };
    return ops;
}

// Looks run_step up on the Python object, so an override in a subclass takes effect. Its return
// value is dropped, and an exception it raises reaches the caller.
py::object run(py::handle self, const char* type, const py::dict& params) {
    self.attr("run_step")(make_step(type, params));
    return py::none();
}

void bind(ClassBuilder& c, const Operation& op) {
    Fn fn = std::move(Fn(op.name).arg("self"));
    for (const Param& p : op.params) fn.arg(p.arg, p.hint);
    // Captures op by value, so the handler does not depend on the reference bind was given.
    c.method(std::move(fn), [op](Args& a) {
        py::dict params;
        // Slot 0 holds the handle, so parameter i is read from slot i + 1: for rename_column, a[1]
        // goes under FROM_COLUMN_NAME and a[2] under TO_COLUMN_NAME.
        for (std::size_t i = 0; i < op.params.size(); ++i) params[param_key(op.params[i].key)] = a[i + 1];
        return run(a[0], op.step_type, params);
    });
}

py::object handle_missing(Args& a) {
    py::dict params;
    params[param_key("HANDLE_MISSING_TECHNIQUE")] = a[1];
    params[param_key("HANDLE_MISSING_CUSTOM_VALUE")] = a[2];
    // The column list is left out when None, whereas the technique and the custom value are sent
    // even then.
    if (!a[3].is_none()) params[param_key("COLUMN_LIST")] = a[3];
    return run(a[0], "HANDLE_MISSING", params);
}

// A direction list that does not fit the columns means all ascending.
py::object sort_column(Args& a) {
    py::object columns = a[1], ascending = a[2];
    std::size_t count = py::len(columns);
    // The None test has to come first, because taking the length of None raises. With three
    // columns, [False] becomes [True, True, True], while [False, True, False] is sent as given.
    if (ascending.is_none() || py::len(ascending) != count) {
        py::list all_up;
        for (std::size_t i = 0; i < count; ++i) all_up.append(py::bool_(true));
        ascending = all_up;
    }
    py::dict params;
    params[param_key("COLUMN_LIST")] = columns;
    params[param_key("ASCENDING_LIST")] = ascending;
    return run(a[0], "SORT", params);
}

}  // namespace

void add_column_operations(ClassBuilder& c) {
    for (const Operation& op : plain_operations()) bind(c, op);
    c.method(Fn("handle_missing")
                 .arg("self")
                 .arg("technique", "str")
                 .arg("custom_value", "str")
                 .arg("column_list", py::none(), "List[str] | None"),
             handle_missing);
    c.method(Fn("sort_column").arg("self").arg("column_list", "List[str]").arg("ascending", py::none(), "Optional[List[bool]]"),
             sort_column);
    for (const Operation& op : later_operations()) bind(c, op);
}

}  // namespace hlv::process_api
