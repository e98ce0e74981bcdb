/*
 * Binds prediction, formula and step-analysis functions to a Python class as static methods. Most
 * handlers are thin: they take the arguments by position from Args, convert them to the C++ types
 * the implementation wants, and wrap the answer as a Python object. The index in a handler
 * therefore has to follow the order of the arg calls in its Fn declaration, and a reordered
 * declaration needs its handler changed with it. Sampling and the capture of a function's source
 * are done here directly. add_engine_ops is the entry point and passes one class builder through
 * the three groups.
 */
#include "tableops/engine_ops.hpp"

#include "common/pyutil.hpp"
#include "tableops/analysis_steps.hpp"
#include "tableops/codec_payload.hpp"
#include "tableops/formula_eval.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/predict_api.hpp"

namespace hlv::tableops {

namespace {

// Accepts a string and does not convert other values: None raises a cast error instead of becoming
// the text "None".
std::string text(const py::object& value) { return value.cast<std::string>(); }

// Cuts the frame to its first, last or random rows. The method word is matched without regard to
// case, and an unknown word gives the whole frame, just as "ALL" does. Where nothing is cut, the
// caller gets the same frame object back, not a copy.
py::object sample(Args& a) {
    py::object df = a[0], method = a[1], size = a[2];
    if (method.is_none() || method.equal(py::str(""))) method = py::str("ALL");
    // No size means no cut, whatever the method says; a size of 0 is still a size, and "TOP" with
    // it gives an empty frame.
    if (size.is_none()) return df;
    py::object upper = method.attr("upper")();
    if (upper.equal(py::str("TOP"))) return df.attr("head")(size);
    // Unlike head and tail, which return what there is, pandas refuses a random sample larger than
    // the frame, because it draws without replacement.
    if (upper.equal(py::str("RANDOM"))) return df.attr("sample")(py::arg("n") = size);
    if (upper.equal(py::str("BOTTOM"))) return df.attr("tail")(size);
    return df;
}

// Source capture is optional to the caller's run: inspect raises OSError when it finds no source
// and TypeError for built-ins, and either one ends in a printed notice and an empty string.
py::object custom_function_code(Args& a) {
    try {
        return hlv::import_attr("inspect", "getsource")(a[0]);
    } catch (py::error_already_set& e) {
        // Interrupts and exits are not Exception subclasses and must go on to the caller.
        if (!e.matches(PyExc_Exception)) throw;
        hlv::print_out(py::args(py::make_tuple(
            "Could not capture code, and therefore cannot create a step. Code execution completed as usual.",
            py::str(e.value()))));
        return py::str("");
    }
}

void add_prediction_ops(hlv::ClassBuilder& cls) {
    cls.static_method(Fn("_step_predict_with_api").arg("df").arg("step"),
                      [](Args& a) { return step_predict_with_api(a[0], a[1]); });
    cls.static_method(Fn("_compress_df").arg("compression_algo", "str").arg("df_bytes", "bytes"),
                      [](Args& a) { return compress_df(a[0], a[1]); });
    cls.static_method(Fn("_decompress_df").arg("compression_algo", "str").arg("df_bytes", "bytes"),
                      [](Args& a) { return decompress_df(a[0], a[1]); });
    cls.static_method(Fn("_get_custom_function_code").arg("custom_function").returns("str"), custom_function_code);
    // The default size of 50000 has no effect with the default method "ALL"; it counts once a
    // caller names TOP, BOTTOM or RANDOM.
    cls.static_method(Fn("sample")
                          .arg("df", "pd.DataFrame")
                          .arg("sampling_method", py::str("ALL"), "Optional[str]")
                          .arg("sample_size", py::int_(50000), "Optional[int]")
                          .returns("pd.DataFrame"),
                      sample);
}

void add_formula_ops(hlv::ClassBuilder& cls) {
    cls.static_method(
        Fn("_replace_function_names").arg("engine", "HLVEng").arg("row_count", "int").arg("formula_str", "str")
            .arg("use_fast", py::bool_(false), "bool"),
        [](Args& a) {
            // The engine is passed as its text here, while _convert_to_pandas_function below hands
            // over the engine object itself.
            return py::str(replace_function_names(py::str(a[0]).cast<std::string>(), a[1].cast<long long>(),
                                                  text(a[2]), a[3].cast<bool>()));
        });
    cls.static_method(Fn("_has_fast_f").arg("f_name", "str").returns("bool"),
                      [](Args& a) { return py::bool_(has_fast_f(text(a[0]))); });
    cls.static_method(Fn("_replace_column_names_for_pandas").arg("formula_str", "str")
                          .arg("use_fast", py::bool_(false), "bool").arg("remove_col_names", py::bool_(false), "bool"),
                      [](Args& a) {
                          // use_fast wins when both flags are set: (true, true) gives column_wise,
                          // (false, true) gives validation, and (false, false) gives per_row.
                          const ColumnForm form = a[1].cast<bool>()   ? ColumnForm::column_wise
                                                  : a[2].cast<bool>() ? ColumnForm::validation
                                                                      : ColumnForm::per_row;
                          return py::str(replace_column_names(text(a[0]), form));
                      });
    cls.static_method(Fn("_find_f").arg("f_name", "str"), [](Args& a) { return find_f(text(a[0])); });
    cls.static_method(Fn("_all_f_has_fast").arg("formula_str", "str").returns("bool"),
                      [](Args& a) { return py::bool_(all_f_has_fast(text(a[0]))); });
    cls.static_method(Fn("_convert_to_pandas_function").arg("engine", "HLVEng").arg("row_count", "int")
                          .arg("formula_str", "str").arg("use_fast", py::bool_(false), "bool"),
                      [](Args& a) {
                          return py::str(convert_to_pandas_function(a[0], a[1].cast<long long>(), text(a[2]),
                                                                    a[3].cast<bool>()));
                      });
    // The handler returns None in every case that returns at all, so a refused formula can reach
    // the Python caller only as an exception.
    cls.static_method(Fn("_validate_eval").arg("formula", "str"), [](Args& a) {
        validate_eval(text(a[0]));
        return py::none();
    });
    cls.static_method(Fn("instant_eval").arg("formula_statement", "str").arg("df", "pd.DataFrame").arg("row_no", "int"),
                      [](Args& a) { return instant_eval(text(a[0]), a[1], a[2]); });
    cls.static_method(Fn("_get_lambda_compiled").arg("eval_statement", "str"),
                      [](Args& a) { return lambda_compiled(text(a[0])); });
    cls.static_method(Fn("_step_run_formula").arg("df").arg("step"), [](Args& a) { return step_run_formula(a[0], a[1]); });
    // From here to the end of the group, each handler takes one text and gives one text back, with
    // no frame or engine involved.
    cls.static_method(Fn("_get_python_safe_name").arg("statement", "str").returns("str"),
                      [](Args& a) { return py::str(python_safe_name(text(a[0]))); });
    cls.static_method(Fn("_get_spark_final_formula_name").arg("new_column_name", "str").returns("str"),
                      [](Args& a) { return py::str(spark_final_formula_name(text(a[0]))); });
    cls.static_method(Fn("_get_spark_eval").arg("formula_str", "str").returns("str"),
                      [](Args& a) { return py::str(spark_eval(text(a[0]))); });
    cls.static_method(Fn("_get_formula_col_args").arg("formula_str", "str").returns("str"),
                      [](Args& a) { return py::str(formula_col_args(text(a[0]))); });
}

void add_analysis_ops(hlv::ClassBuilder& cls) {
    // The declared bool is looser than it looks: the object is passed on as it is, so a caller
    // should test its truth and not compare it with True.
    cls.static_method(Fn("has_node_only_step").arg("step_list", "List[Step]").returns("bool"),
                      [](Args& a) { return has_node_only_step(a[0]); });
    cls.static_method(Fn("get_duplicate_snippets").arg("steps_list", "List[Step]").returns("List[str]"),
                      [](Args& a) -> py::object { return get_duplicate_snippets(a[0]); });
    // The current list comes first and the new one second; both have the same declared type, so
    // swapped arguments would not be noticed here.
    cls.static_method(Fn("analyze_node_sync_steps").arg("current_steps_list", "List[Step]")
                          .arg("new_steps_list", "List[Step]").returns("Tuple[bool, bool, bool]"),
                      [](Args& a) -> py::object { return analyze_node_sync_steps(a[0], a[1]); });
}

}  // namespace

// Adds to the builder it is given and returns nothing; a new group of functions has to be called
// from here to appear on the class.
void add_engine_ops(hlv::ClassBuilder& cls) {
    add_prediction_ops(cls);
    add_formula_ops(cls);
    add_analysis_ops(cls);
}

}  // namespace hlv::tableops
