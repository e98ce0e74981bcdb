// Construction, the engine query, the catalogue records and the dispatch of
// one step.
#include "tableops/runner.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/mistakes.hpp"

namespace hlv::tableops {

namespace {

// Borrowed: an extension module is never unloaded, so its namespace lives
// as long as the interpreter.
PyObject* g_namespace = nullptr;

enum class Pass { frame, save, sql };

struct Route {
    py::object step_type;
    py::str runner;
    Pass pass;
};

using Routes = std::vector<Route>;

// The dispatch order; the first equal member decides.
std::shared_ptr<const Routes> make_routes() {
    py::object types = glbl("StepType");
    const std::pair<const char*, const char*> table[] = {
        {"SAVE", "_step_save"},
        {"JOIN", "_step_join"},
        {"DELETE_COLUMNS", "_step_delete_columns"},
        {"RENAME_COLUMN", "_step_rename_column"},
        {"RENAME_COLUMNS", "_step_rename_columns"},
        {"CHANGE_COLUMN_TYPE", "_step_change_column_type"},
        {"RUN_FILTER", "_step_run_filter"},
        {"RUN_FORMULA", "_step_run_formula"},
        {"ONE_HOT", "_step_one_hot"},
        {"CATEGORICAL_MAP", "_step_categorical_map"},
        {"SPLIT_COLUMN", "_step_split_column"},
        {"HANDLE_MISSING", "_step_handle_missing"},
        {"UPDATE_VALUES", "_step_update_values"},
        {"RUN_CODE", "_step_run_code"},
        {"RUN_SQL", "_step_run_sql"},
        {"SORT", "_step_sort"},
        {"GROUP_BY", "_step_group_by"},
        {"TIME_SAMPLE", "_step_time_sample"},
        {"PREDICT_API", "_step_predict_with_api"},
    };
    auto routes = std::make_shared<Routes>();
    for (const auto& [type, runner] : table) {
        std::string_view name(type);
        Pass pass = name == "SAVE" ? Pass::save : name == "RUN_SQL" ? Pass::sql : Pass::frame;
        routes->push_back({types.attr(type), py::str(runner), pass});
    }
    return routes;
}

py::object type_text(const py::object& step_type) {
    if (PyUnicode_Check(step_type.ptr())) return step_type;
    return py::str(step_type);
}

// pandas marks a frame taken from another's rows (a filter's, dropna's) with
// a reference to that frame, and while the other lives warns at every later
// assignment to it: a user who keeps the worksheet's frame before a filter
// would see the warning at every formula step after it, about a frame that
// is the worksheet's, not theirs.  A step's result is its own frame: one
// that holds its own values loses the mark, at no cost; one that is a view
// of the other's rows (by pandas' own test of its blocks) becomes a copy, so
// that a later step writing into it leaves the other as it was.
py::object own_frame(py::handle given, py::object result) {
    if (result.is(given) || !instance_of(result, "pandas", "DataFrame")) return result;
    const py::object parent = result.attr("_is_copy");
    if (parent.is_none()) return result;
    bool view = false;
    if (PyCallable_Check(parent.ptr()) && !parent().is_none()) {
        const py::object manager = result.attr("_mgr");
        if (!has_attr(manager, "blocks")) return result.attr("copy")();
        for (py::handle block : manager.attr("blocks"))
            if ((view = py::bool_(block.attr("is_view")))) break;
    }
    if (view) return result.attr("copy")();
    result.attr("_is_copy") = py::none();
    return result;
}

py::object run_step(const Routes& routes, Args& a) {
    py::object& self = a[0];
    py::object& df = a[1];
    py::object& step = a[2];
    py::object step_type = step.attr("step_type");
    check(!step_type.is_none(), "");
    py::object text = type_text(step_type);
    check(PyUnicode_Tailmatch(text.ptr(), py::str("NODE_").ptr(), 0, PY_SSIZE_T_MAX, -1) != 1,
          "Worker steps need to be run in the child class at the Worker");
    for (const Route& route : routes) {
        int equal = PyObject_RichCompareBool(step_type.ptr(), route.step_type.ptr(), Py_EQ);
        if (equal < 0) throw py::error_already_set();
        if (!equal) continue;
        py::object runner = self.attr(route.runner);
        try {
            switch (route.pass) {
                case Pass::save: runner(df, step); return df;
                case Pass::sql: return own_frame(df, runner(py::arg("table__4__sql") = df, py::arg("step") = step));
                case Pass::frame: break;
            }
            return own_frame(df, runner(df, step));
        } catch (py::error_already_set& e) {
            name_step_mistake(e, df, step);
            throw;
        }
    }
    raise(PyExc_AttributeError, "Unknown step " + py::str(text).cast<std::string>());
}

py::object populate_arr_f(Args& a) {
    py::object arr_f = a[0].attr("arr_f");
    arr_f.attr("clear")();
    py::dict by_name;
    by_name["key"] = py::module_::import("operator").attr("itemgetter")(1);
    py::object rows = py::module_::import("builtins").attr("sorted")(glbl("TableopsC2").attr("arr_fn"), **by_name);
    py::object record = glbl("HLVFunction");
    py::object append = arr_f.attr("append");
    for (py::handle row : rows) append(record(row));
    return py::none();
}

}  // namespace

void set_module_namespace(py::handle module_dict) { g_namespace = module_dict.ptr(); }

py::dict module_namespace() { return py::reinterpret_borrow<py::dict>(g_namespace); }

py::object glbl(const char* name) {
    PyObject* value = PyDict_GetItemString(g_namespace, name);
    if (value == nullptr) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return py::reinterpret_borrow<py::object>(value);
}

py::object param(py::handle step, const char* key) {
    py::object member = glbl("StepParam").attr(key);
    return step.attr("step_params")[member];
}

bool has_param(py::handle step, const char* key) {
    return step.attr("step_params").contains(glbl("StepParam").attr(key));
}

namespace {

// A recorded value as the refusal shows it: its repr, cut short.
constexpr Py_ssize_t shown_value = 60;

bool hashable(py::handle value) {
    if (PyObject_Hash(value.ptr()) != -1) return true;
    PyErr_Clear();
    return false;
}

[[noreturn]] void not_a_column_list(const char* key, py::handle value) {
    py::str shown = py::repr(value);
    if (py::len(shown) > static_cast<std::size_t>(shown_value))
        shown = py::str(shown[py::slice(0, shown_value, 1)]) + py::str("...");
    raise(PyExc_TypeError, std::string(key) + " takes a column name or a list of column names; got " +
                               shown.cast<std::string>());
}

}  // namespace

py::list column_list(py::handle df, py::handle step, const char* key) {
    const py::object value = param(step, key);
    py::list out;
    if (PyUnicode_Check(value.ptr())) {
        out.append(value);
        return out;
    }
    // A list, a tuple or an index of labels; a mapping's keys name no columns.
    if (!PyBytes_Check(value.ptr()) && !PyDict_Check(value.ptr()) && py::isinstance<py::iterable>(value)) {
        out = py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
        if (!out) throw py::error_already_set();
        for (py::handle item : out)
            if (!hashable(item)) not_a_column_list(key, value);
        return out;
    }
    // A label of the frame's own that is no text: a header-less file's 0, 1, ...
    if (hashable(value)) {
        const int there = PySequence_Contains(df.attr("columns").ptr(), value.ptr());
        if (there < 0) throw py::error_already_set();
        if (there) {
            out.append(value);
            return out;
        }
    }
    not_a_column_list(key, value);
}

py::object engine_of(py::handle df) { return glbl("TableopsC").attr("get_eng")(df); }

bool is_eng(py::handle engine, const char* member) { return engine.equal(glbl("HLVEng").attr(member)); }

Fn runner_fn(const char* name) {
    Fn fn(name);
    fn.arg("df", "AllEngineTypes").arg("step", "Step").returns("AllEngineTypes");
    return fn;
}

void add_dispatch(ClassBuilder& cls) {
    cls.method(Fn("__init__").arg("self"), [](Args& a) {
        a[0].attr("arr_f") = py::list();
        a[0].attr("populate_arr_f")();
        return py::none();
    });
    cls.static_method(Fn("get_eng").arg("df", "AllEngineTypes").returns("HLVEng"),
                      [](Args& a) { return glbl("HLVEng").attr("get_eng")(a[0]); });
    cls.method(Fn("populate_arr_f").arg("self"), populate_arr_f);
    auto routes = make_routes();
    cls.method(Fn("run_step").arg("self").arg("df", "AllEngineTypes").arg("step", "Step").returns("AllEngineTypes"),
               [routes](Args& a) { return run_step(*routes, a); });
}

}  // namespace hlv::tableops
