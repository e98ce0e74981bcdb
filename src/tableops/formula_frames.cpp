#include "tableops/formula_frames.hpp"

#include "common/numpy_reading.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_eval.hpp"
#include "tableops/formula_guard.hpp"
#include "tableops/formula_rows.hpp"
#include "tableops/formula_translate.hpp"

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

// The fused evaluator over NumPy columns where it covers the formula and the
// data (only when the caller takes the result buffer back through `buffer`),
// else the interpreter's evaluation of the translated expression.
py::object evaluate_on(PreparedFormula& p, py::handle df, std::size_t rows, py::object* buffer) {
    py::dict locals;
    locals["df"] = df;
    locals["TableopsC2"] = formula_namespace();
    locals[row_count_name_text] = rows;
    if (buffer && p.fused) {
        py::object values = run_fused(*p.fused, df, locals, *buffer);
        if (!values.is_none()) return values;
    }
    return evaluate(p.formula.code, formula_globals(), locals);
}

// Whether the formula holds a guard, IF or IFNA, whose row form evaluates
// only the branch a row takes.
bool guarded(const std::string& text) { return calls_one_of(text, {"IF", "IFNA"}); }

bool runs_from_zero(py::handle index) {
    if (!py::isinstance(index, hlv::import_attr("pandas", "RangeIndex"))) return false;
    return py::object(index.attr("start")).equal(py::int_(0)) && py::object(index.attr("step")).equal(py::int_(1));
}

// What every partition's or batch's column of a formula's values holds, so
// that the engine joins them into one column of one kind without loss.
// pandas makes each one's dtype from its own values: a partition whose
// integers meet a gap gives floats or objects, one without gives int64, and
// joining int64 with float64 rounds every whole number past 2**53.
enum class Holds : int {
    as_given,
    objects,        // whatever the values are, exactly
    whole_numbers,  // nullable Int64, or objects (Dask) where a value does not fit one
    decimals,       // float64 (Spark, where an integer result reads decimals)
};

py::object held(py::object column, Holds holds, bool spark) {
    const std::string dtype = py::str(column.attr("dtype")).cast<std::string>();
    if (holds == Holds::objects && dtype != "object") return column.attr("astype")("object");
    if (holds == Holds::decimals && dtype != "float64") return column.attr("astype")("float64");
    if (holds != Holds::whole_numbers || dtype == "Int64") return column;
    try {
        return column.attr("astype")("Int64");
    } catch (py::error_already_set& e) {
        // An infinity, a fraction or a whole number past int64: Dask keeps
        // it exactly among objects; a Spark column of 64-bit integers holds
        // none of them, and its conversion says which.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        return spark ? column : column.attr("astype")("object");
    }
}

char kind_of(py::handle dtype) { return py::str(dtype.attr("kind")).cast<std::string>()[0]; }

// What the partitions hold of values whose dtype over no rows is `dtype`,
// the formula reading columns of `read_dtypes`.  Spark has no objects, and
// its integer column cannot hold a NaN or an infinity beside whole numbers:
// an integer result of decimal columns (INT2 of a square root) is decimals,
// as floats hold every whole number of a decimal exactly.
Holds holds_for(py::handle dtype, py::handle read_dtypes, bool spark) {
    const char kind = kind_of(dtype);
    if (kind == 'O') return spark ? Holds::as_given : Holds::objects;
    if (kind != 'i' && kind != 'u') return Holds::as_given;
    if (spark)
        for (py::handle read : read_dtypes)
            if (kind_of(read) == 'f') return Holds::decimals;
    return Holds::whole_numbers;
}

// The kind of the values over Dask's sample rows of the read columns' own
// dtypes (a value and, where the dtype holds one, a gap); the kind over no
// kind (0) where the sample's values fail.  Over no rows a formula meets no
// value: IF of a truth column and a number finds int64 there, where rows
// give truth values beside the number.
char kind_of_sample(py::handle partition, py::handle read) {
    try {
        return kind_of(partition(read.attr("_meta_nonempty")).attr("dtype"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return 0;
    }
}

// One partition's or batch's evaluation, by formula text, so that it pickles
// as its texts and the run's clock reading, and prepares the formula again
// where it is unpickled.  A formula without a column form runs row by row,
// as on a pandas frame.
class FormulaPartition {
public:
    FormulaPartition(std::string engine, std::string text, py::object name, py::object clock)
        : engine_(std::move(engine)), text_(std::move(text)), name_(std::move(name)), clock_(std::move(clock)),
          prepared_(prepare_formula(py::str(engine_), text_, py::none())) {}

    // The values as a column on the partition's index, stored as the pandas
    // engine stores them: a single value is spread over the rows.
    py::object operator()(py::handle part) const {
        const RunClock clock(clock_);
        if (!prepared_->use_fast) return by_rows(part);
        py::object values = evaluate_guarded(*prepared_, py::str(engine_), text_, part, nullptr);
        py::object column = part.attr("__class__")("index"_a = part.attr("index"));
        assign_column(column, name_, values);
        return held(column[name_], holds_, engine_is(py::str(engine_), "SPARK"));
    }

    void hold(Holds holds) { holds_ = holds; }
    py::tuple state() const { return py::make_tuple(engine_, text_, name_, clock_, static_cast<int>(holds_)); }
    const std::vector<py::object>& columns() const { return prepared_->formula.row_keys; }
    bool by_columns() const { return prepared_->use_fast; }

private:
    // An empty partition (Spark's often are) has no rows to apply to: an empty column.
    py::object by_rows(py::handle part) const {
        if (py::len(part) == 0)
            return hlv::import_attr("pandas", "Series")("index"_a = part.attr("index"), "dtype"_a = "object");
        if (!prepared_->row_function) prepared_->row_function = make_row_function(prepared_->formula);
        return held(apply_rows(part, prepared_->row_function, prepared_->formula.row_keys), holds_, false);
    }

    std::string engine_, text_;
    py::object name_, clock_;
    std::shared_ptr<PreparedFormula> prepared_;
    Holds holds_ = Holds::as_given;
};

// An empty pandas frame with the columns and dtypes of a pandas-on-Spark frame.
// pandas-on-Spark may give a date-time column the unit-less `datetime64`,
// which pandas refuses: such a column is built with nanoseconds, as
// `to_pandas` gives it.
py::object empty_like(py::handle df) {
    py::dict dtypes;
    py::module_ np = py::module_::import("numpy");
    for (auto [column, dtype] : py::dict(df.attr("dtypes").attr("to_dict")())) {
        const bool unitless = py::isinstance(dtype, np.attr("dtype")) && py::object(dtype.attr("kind")).equal(py::str("M")) &&
                              py::object(np.attr("datetime_data")(dtype)[py::int_(0)]).equal(py::str("generic"));
        dtypes[column] = unitless ? py::object(py::str("datetime64[ns]")) : py::reinterpret_borrow<py::object>(dtype);
    }
    return hlv::import_attr("pandas", "DataFrame")("columns"_a = df.attr("columns")).attr("astype")(dtypes);
}

// `ps.Series[dtype]`, the return hint from which pandas-on-Spark takes the
// result's Spark type; None for a dtype it has no type for.
py::object series_hint(py::handle dtype) {
    // pandas-on-Spark holds text in object columns and names it by `str`.
    const bool text = py::object(dtype.attr("kind")).equal(py::str("O"));
    py::object element = text ? py::module_::import("builtins").attr("str") : py::reinterpret_borrow<py::object>(dtype);
    // Spark holds nullable Int64 batches in the same 64-bit integers as
    // int64; declared Int64, to_pandas would restore a column with a gap
    // through floats and refuse its whole numbers past 2**53.
    if (py::str(dtype).equal(py::str("Int64"))) element = py::module_::import("numpy").attr("int64");
    try {
        return hlv::import_attr("pyspark.pandas", "Series")[element];
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return py::none();
    }
}

}  // namespace

py::object batch_function(py::handle partition, py::handle dtype) {
    // The lambda's text is our own, not a formula's: it keeps the
    // interpreter's builtins, so that what it calls can import where
    // pandas-on-Spark runs it here to find the type, as on its workers.
    py::module_ builtins = py::module_::import("builtins");
    py::dict globals;
    globals["__builtins__"] = builtins;
    globals["_hlv_partition"] = partition;
    py::object code = builtins.attr("compile")("lambda _hlv_batch: _hlv_partition(_hlv_batch)", "<formula>", "eval");
    py::object function = evaluate(code, globals, globals);
    py::object hint = dtype.is_none() ? py::none() : series_hint(dtype);
    if (!hint.is_none()) {
        py::dict annotations;
        annotations["return"] = hint;
        function.attr("__annotations__") = annotations;
    }
    return function;
}

bool engine_is(py::handle engine, const char* member) {
    const py::object engines = hlv::import_attr("halvoracore.core_types", "HLVEng");
    const py::object wanted = py::reinterpret_steal<py::object>(PyObject_GetAttr(engines.ptr(), hlv::interned(member).ptr()));
    if (!wanted) throw py::error_already_set();
    // A member is its own engine; a text naming one compares equal.
    return wanted.is(engine) || engine.equal(wanted);
}

bool counted_lazily(py::handle engine) {
    return engine_is(engine, "DASK") || engine_is(engine, "RAPIDS_DASK") || engine_is(engine, "SPARK");
}

py::object evaluate_columns(PreparedFormula& p, py::handle frame, py::object* buffer) {
    // The formula reads its columns as NumPy holds their values.
    const py::object df = hlv::numpy_frame(frame, p.formula.row_keys);
    const std::size_t rows = py::len(df);
    py::object index = df.attr("index");
    if (!py::isinstance(df, hlv::import_attr("pandas", "DataFrame")) || runs_from_zero(index))
        return evaluate_on(p, df, rows, buffer);
    py::object positions = hlv::import_attr("pandas", "RangeIndex")(rows);
    py::object values = evaluate_on(p, df.attr("set_axis")(positions, "axis"_a = 0, "copy"_a = false), rows, buffer);
    if (!py::hasattr(values, "set_axis") || py::len(values) != rows) return values;
    return values.attr("set_axis")(index, "axis"_a = 0, "copy"_a = false);
}

py::object evaluate_guarded(PreparedFormula& p, py::handle engine, const std::string& text, py::handle df,
                            py::object* buffer) {
    try {
        return evaluate_columns(p, df, buffer);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception) || !guarded(text)) throw;
        std::shared_ptr<PreparedFormula> rows = prepare_row_formula(engine, text);
        if (!rows->row_function) rows->row_function = make_row_function(rows->formula);
        return apply_rows(df, rows->row_function, rows->formula.row_keys);
    }
}

py::object evaluate_lazily(py::handle engine, const std::string& text, py::handle name, py::handle df, py::handle type) {
    FormulaPartition evaluation(py::str(engine), text, py::reinterpret_borrow<py::object>(name), RunClock::current());
    // Only the columns the formula reads go to the partitions, so a lazy
    // reader can leave the others unread; a formula of single values still
    // needs the frame's rows, and takes the whole frame.
    const std::vector<py::object>& keys = evaluation.columns();
    py::object read = keys.empty() ? py::reinterpret_borrow<py::object>(df) : df[py::cast(keys)];
    const bool by_rows = !evaluation.by_columns();
    if (by_rows && !engine_is(engine, "SPARK") && type.equal(py::str("object"))) evaluation.hold(Holds::objects);
    py::object partition = py::cast(std::move(evaluation));
    // Row by row, Dask takes the step's result type for the column's, and
    // pandas-on-Spark finds it from the first rows.  Column by column, the
    // values over no rows tell what the partitions are to hold, unless
    // Dask's sample rows give values of another kind: then objects, as
    // each partition's values are.
    const bool spark = engine_is(engine, "SPARK");
    py::object empty = spark ? empty_like(read) : py::object(read.attr("_meta"));
    py::object meta;
    if (!by_rows) {
        meta = partition(empty);
        py::object dtype = meta.attr("dtype");
        const char sample = spark || kind_of(dtype) == 'O' ? 0 : kind_of_sample(partition, read);
        if (sample && sample != kind_of(dtype)) dtype = hlv::import_attr("numpy", "dtype")("O");
        partition.cast<FormulaPartition&>().hold(holds_for(dtype, empty.attr("dtypes"), spark));
        meta = partition(empty);
    }
    if (spark) {
        py::object dtype = by_rows ? py::none() : py::object(partition(empty).attr("dtype"));
        // Objects or texts over no rows say nothing of the values' type
        // (truth values, numbers or texts): the first rows tell.
        if (!dtype.is_none() && std::string("OUS").find(kind_of(dtype)) != std::string::npos) dtype = py::none();
        return read.attr("pandas_on_spark").attr("transform_batch")(batch_function(partition, dtype));
    }
    if (by_rows) meta = py::make_tuple(name, type);
    return read.attr("map_partitions")(partition, "meta"_a = meta);
}

void add_formula_partitions(py::module_& m) {
    py::class_<FormulaPartition>(m, "_FormulaPartition")
        .def("__call__", &FormulaPartition::operator())
        .def(py::pickle([](const FormulaPartition& f) { return f.state(); },
                        [](const py::tuple& t) {
                            FormulaPartition f(t[0].cast<std::string>(), t[1].cast<std::string>(), t[2], t[3]);
                            f.hold(static_cast<Holds>(t[4].cast<int>()));
                            return f;
                        }));
}

}  // namespace hlv::tableops
