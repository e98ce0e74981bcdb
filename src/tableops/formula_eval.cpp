#include "tableops/formula_eval.hpp"

#include "common/errors.hpp"
#include "common/native_array.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_cache.hpp"
#include "tableops/formula_frames.hpp"
#include "tableops/formula_fused.hpp"
#include "tableops/formula_guard.hpp"
#include "tableops/formula_probe.hpp"
#include "tableops/formula_rows.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/mistakes.hpp"

#include <string_view>

namespace hlv::tableops {

namespace {

constexpr const char* preview_column = "__HLV_FORMULA_RESULT__";

py::object engine_of(py::handle df) { return hlv::import_attr("halvoracore.tableops", "TableopsC").attr("get_eng")(df); }

py::object param(py::handle step, const char* key) {
    const py::object params = step.attr("step_params");
    const py::object member = py::reinterpret_steal<py::object>(
        PyObject_GetAttr(hlv::import_attr("halvoracore.steps", "StepParam").ptr(), hlv::interned(key).ptr()));
    if (!member) throw py::error_already_set();
    return params[member];
}

py::object row_function(PreparedFormula& p) {
    if (!p.row_function) p.row_function = make_row_function(p.formula);
    return p.row_function;
}

// The result type word as the Dask row-wise apply needs it for its metadata.
std::string dask_dtype(const std::string& word) {
    if (word == "Text" || word == "String" || word.empty() || word == "None") return "object";
    if (word == "Integer") return "i8";
    if (word == "Decimal" || word == "Double") return "f8";
    // pandas 2 keeps date-times in s, ms, us or ns and refuses a day-unit
    // dtype as metadata; nanoseconds are what a day-unit dtype used to become.
    if (word == "Date Time" || word == "DateTime") return "datetime64[ns]";
    if (word == "Boolean") return "bool";
    return word;
}

py::object result_type(py::handle step, bool dask) {
    py::object params = step.attr("step_params");
    py::object key = hlv::import_attr("halvoracore.steps", "StepParam").attr("FORMULA_RETURN_TYPE");
    if (!params.contains(key)) return dask ? py::str("object") : py::str("");
    py::object word = hlv::import_attr("halvoracore.steps", "Step").attr("get_developer_friendly_type")(params[key]);
    if (!dask || !py::isinstance<py::str>(word)) return word;
    return py::str(dask_dtype(word.cast<std::string>()));
}

py::object formula_clock() { return hlv::import_attr("halvoracore.tableops2", "_formula_clock"); }

py::object per_row(py::handle df, py::handle engine, PreparedFormula& p, const std::string& text, py::handle name,
                   py::handle type, const RunClock& clock) {
    py::object row_function = tableops::row_function(p);
    if (engine_is(engine, "PANDAS")) return apply_rows(df, row_function, p.formula.row_keys);
    // Dask partitions and pandas-on-Spark batches are pandas frames, read row by row as one.
    if (engine_is(engine, "DASK") || (engine_is(engine, "SPARK") && type.equal(py::str(""))))
        return evaluate_lazily(engine, text, name, df, type);
    // A lazy engine computes the rows later, elsewhere: each row takes the run's reading along.
    if (counted_lazily(engine))
        row_function = py::module_::import("functools")
                           .attr("partial")(hlv::import_attr("halvoracore.tableops2", "_on_clock"), clock.reading(), row_function);
    if (type.equal(py::str(""))) return df.attr("apply")(row_function, py::arg("axis") = 1);
    if (engine_is(engine, "RAPIDS_DASK"))
        return df.attr("apply")(row_function, py::arg("axis") = 1, py::arg("meta") = py::make_tuple(name, type));
    hlv::raise(PyExc_AttributeError, "Wrong engine " + py::str(engine).cast<std::string>());
}

// The column-wise values of an eager frame; a pandas frame's guarded
// formula has its row form's last word.
py::object columns_or_rows(py::handle df, py::handle engine, PreparedFormula& p, const std::string& text,
                           py::object* buffer) {
    if (!engine_is(engine, "PANDAS")) return evaluate_columns(p, df, nullptr);
    return evaluate_guarded(p, engine, text, df, buffer);
}

}  // namespace

py::object RunClock::current() { return hlv::import_attr("halvoracore.tableops2", "TableopsC2").attr("hlv_now")(); }

RunClock::RunClock(bool reads) {
    if (reads) set(current());
}

RunClock::RunClock(py::object reading) { set(std::move(reading)); }

void RunClock::set(py::object reading) {
    reading_ = std::move(reading);
    token_ = formula_clock().attr("set")(reading_);
}

RunClock::~RunClock() {
    if (!token_) return;
    // The token is this context's own, so the reset cannot fail; a
    // destructor may not throw all the same.
    try {
        formula_clock().attr("reset")(token_);
    } catch (py::error_already_set&) {
    }
}

void assign_column(py::handle df, py::handle name, py::handle values) {
    py::object holder = py::reinterpret_borrow<py::object>(df);
    holder[name] = values;
}

namespace {

// NumPy values of a plain kind (numbers, truth values) as a new block of the
// frame's block manager: what DataFrame.insert ends in, after it has found
// them a fresh array of their own, which here is a copy made at once.
bool insert_block(py::handle df, std::size_t at, py::handle name, py::handle values) {
    if (!py::isinstance<py::array>(values)) return false;
    const auto array = py::reinterpret_borrow<py::array>(values);
    const char kind = array.dtype().kind();
    if (array.ndim() != 1 || std::string_view("fib").find(kind) == std::string_view::npos ||
        !hlv::readable_in_place(array))
        return false;
    const py::object manager = df.attr("_mgr");
    if (!py::type::of(manager).is(hlv::import_attr("pandas.core.internals.managers", "BlockManager"))) return false;
    if (array.shape(0) != py::len(manager.attr("axes")[py::int_(1)])) return false;
    manager.attr("insert")(at, name, array.attr("copy")());
    return true;
}

// A column added to a frame of more than a hundred NumPy blocks makes pandas
// warn that the frame is fragmented, as every worksheet of that many formula
// steps would be: its blocks are joined in place first, pandas' own remedy,
// once in a hundred steps.
void defragment(py::handle df) {
    const py::object manager = df.attr("_mgr");
    if (!hlv::has_attr(manager, "blocks")) return;
    const py::object blocks = manager.attr("blocks");
    if (py::len(blocks) < 100) return;
    std::size_t numpy_blocks = 0;
    for (py::handle block : blocks) numpy_blocks += !py::bool_(block.attr("is_extension"));
    if (numpy_blocks >= 100) df.attr("_consolidate_inplace")();
}

// The step's values as a new last column, or in place of the column of that
// name.  A plain frame takes a new name through DataFrame.insert: the same
// column as `df[name] = values` gives, without __setitem__'s look-ups for
// row slices, frames of columns and chained assignment, which a worksheet
// of many formula steps pays at every step.  A frame that is a view of
// another's rows keeps __setitem__, and its warning.
void add_result(py::handle df, py::handle name, py::handle values) {
    const bool plain = py::type::of(df).is(hlv::import_attr("pandas", "DataFrame"));
    if (plain || hlv::instance_of(df, "pandas", "DataFrame")) defragment(df);
    if (plain) {
        const py::object columns = df.attr("columns");
        const int there = PySequence_Contains(columns.ptr(), name.ptr());
        if (there < 0) throw py::error_already_set();
        if (!there && py::int_(columns.attr("nlevels")).cast<int>() == 1 && df.attr("_is_copy").is_none()) {
            if (insert_block(df, py::len(columns), name, values)) return;
            df.attr("insert")(py::len(columns), name, values);
            return;
        }
    }
    assign_column(df, name, values);
}

}  // namespace

py::object step_run_formula(py::handle df, py::handle step) {
    py::object engine = engine_of(df);
    py::object name = param(step, "NEW_COLUMN_NAME");
    const std::string text = py::str(param(step, "FORMULA_EXPRESSION")).cast<std::string>();
    py::object type = result_type(step, engine_is(engine, "DASK") || engine_is(engine, "RAPIDS_DASK"));
    std::shared_ptr<PreparedFormula> p = prepare_formula(engine, text, df);
    if (engine_is(engine, "DASK")) probe_text_arithmetic(*p, text, df.attr("_meta"), df);
    const RunClock clock(p->reads_clock);
    py::object buffer;
    py::object values;
    if (!p->use_fast)
        values = per_row(df, engine, *p, text, name, type, clock);
    else if (counted_lazily(engine))
        values = evaluate_lazily(engine, text, name, df);
    else
        values = columns_or_rows(df, engine, *p, text, &buffer);
    add_result(df, name, values);
    values = py::object();
    if (buffer) keep_result_buffer(std::move(buffer));
    return py::reinterpret_borrow<py::object>(df);
}

namespace {

py::object evaluate_once(const std::string& formula, py::handle df, py::handle row_no) {
    std::shared_ptr<PreparedFormula> p = prepare_formula(engine_of(df), formula, df);
    const RunClock clock(p->reads_clock);
    if (row_no.equal(py::int_(-1))) {
        py::dict locals;
        locals["TableopsC2"] = formula_namespace();
        py::object rows = py::int_(-1);
        if (p->use_fast) rows = df.attr("shape")[py::int_(0)];
        locals[row_count_name_text] = rows;
        return evaluate(p->formula.code, formula_globals(), locals);
    }
    py::object slice = py::module_::import("builtins").attr("slice")(row_no, row_no + py::int_(1));
    py::object one_row = df.attr("iloc")[slice].attr("copy")();
    py::object value;
    if (p->use_fast)
        value = evaluate_columns(*p, one_row, nullptr);
    else if (py::isinstance(one_row, hlv::import_attr("pandas", "DataFrame")))
        value = apply_rows(one_row, row_function(*p), p->formula.row_keys);
    else
        value = one_row.attr("apply")(row_function(*p), py::arg("axis") = 1);
    assign_column(one_row, py::str(preview_column), value);
    return one_row[preview_column].attr("iloc")[py::int_(0)];
}

}  // namespace

py::object instant_eval(const std::string& formula, py::handle df, py::handle row_no) {
    try {
        return evaluate_once(formula, df, row_no);
    } catch (py::error_already_set& e) {
        name_formula_mistake(e, df, formula);
        throw;
    }
}

py::object lambda_compiled(const std::string& eval_statement) {
    check_text(eval_statement, "Formula");
    return guard_and_compile(eval_statement).code;
}

}  // namespace hlv::tableops
