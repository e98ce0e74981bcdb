// The filter step: the platform's filter notation rewritten into the
// library's query syntax.
#include "common/errors.hpp"
#include "tableops/filter_guard.hpp"
#include "tableops/filter_stages.hpp"
#include "tableops/filter_text_tests.hpp"
#include "tableops/filter_types.hpp"
#include "tableops/filter_spark.hpp"
#include "tableops/formula_guard.hpp"
#include "tableops/runner.hpp"

namespace hlv::tableops {

namespace {

py::object replace_str_index(py::handle text, py::handle index, py::handle replacement) {
    py::object after = py::reinterpret_steal<py::object>(PyNumber_Add(index.ptr(), py::int_(1).ptr()));
    if (!after) throw py::error_already_set();
    py::object head = text[py::slice(py::none(), index, py::none())];
    py::object tail = text[py::slice(after, py::none(), py::none())];
    return py::str(head) + py::str(replacement) + py::str(tail);
}

py::object replaced(py::object text, const char* old, const char* repl) {
    return text.attr("replace")(old, repl);
}

// The column references rewritten in one pass.  The rule, reference by
// reference from the left until no "col[" is left: the first "]" at or
// after it becomes `back_tick`, then the "col[" itself.  A "]" is taken by
// the earliest reference still open before it, so reading the text once
// with a count of open references gives the same text; with an empty
// `back_tick`, what is left of the text before a removed piece may join what
// follows into a new "col[", which the pass meets as it reads on.
std::string replace_column_references(const std::string& text, const std::string& back_tick) {
    static const std::string open = "col[";
    std::string out;
    out.reserve(text.size());
    std::size_t pending = 0;
    for (const char c : text) {
        if (c == ']' && pending) {
            --pending;
            out += back_tick;
            continue;
        }
        out += c;
        if (c == '[' && out.size() >= open.size() && out.compare(out.size() - open.size(), open.size(), open) == 0) {
            out.resize(out.size() - open.size());
            out += back_tick;
            ++pending;
        }
    }
    // Without a closing bracket the reference would never be consumed.
    if (pending) raise(PyExc_ValueError, "Filter column reference col[ has no closing ]");
    return out;
}

py::object convert_filter_to_query(py::object text, py::handle engine) {
    if (PyUnicode_Check(text.ptr())) check_text(text.cast<std::string>(), "Filter");
    const std::pair<const char*, const char*> rewrites[] = {
        {"==  BLANK", "== BLANK"},
        {"!=  BLANK", "!= BLANK"},
        {"== BLANK", ".isnull()"},
        {"!= BLANK", ".notnull()"},
        {".startswith(", ".str.startswith(na=False, pat="},
        {".endswith(", ".str.endswith(na=False, pat="},
        {".contains(", ".str.contains(na=False, pat="},
        {"\n", "  "},
    };
    for (const auto& [old, repl] : rewrites) text = replaced(text, old, repl);
    text = text.attr("lstrip")();
    const std::string back_tick = is_eng(engine, "RAPIDS") || is_eng(engine, "RAPIDS_DASK") ? "" : "`";
    return py::str(replace_column_references(py::str(text).cast<std::string>(), back_tick));
}

// The query sees the frame's columns and nothing of the caller: empty
// variable tables where the library takes them (cuDF only the local one).
py::dict query_options(py::handle engine) {
    py::dict options;
    options["local_dict"] = py::dict();
    if (!is_eng(engine, "RAPIDS") && !is_eng(engine, "RAPIDS_DASK")) options["global_dict"] = py::dict();
    return options;
}

// The names of a Spark frame's text columns, from its schema.
std::vector<std::string> spark_text_columns(py::handle df) {
    const py::object text = py::module_::import("pyspark.sql.types").attr("StringType");
    std::vector<std::string> names;
    const py::object fields = df.attr("spark").attr("schema")().attr("fields");
    for (py::handle field : fields)
        if (py::isinstance(field.attr("dataType"), text)) names.push_back(field.attr("name").cast<std::string>());
    return names;
}

py::object run_filter(Args& a) {
    py::object expression = param(a[1], "FILTER_EXPRESSION");
    py::object engine = engine_of(a[0]);
    py::object query = convert_filter_to_query(expression, engine);
    py::object tree = admit_filter(query, a[0].attr("columns"));
    if (PyUnicode_Check(expression.ptr())) check_filter_types(tree, a[0], engine, expression.cast<std::string>());
    // Spark SQL evaluates pandas-on-Spark's query and takes no options.
    if (is_eng(engine, "SPARK")) 
        return a[0].attr("query")(py::str(spark_filter(query.cast<std::string>(), spark_text_columns(a[0]))));
    py::dict options = query_options(engine);
    if (query.contains(py::str(".str."))) options["engine"] = "python";
    const py::object columns = a[0].attr("columns");
    const FilterQuery filter{py::str(query), options, filter_columns(tree, columns), text_tested(tree, columns),
                             needs_stages(tree)};
    if (is_eng(engine, "PANDAS")) return filter_rows(a[0], filter);
    if (is_eng(engine, "DASK")) return filter_partitions(a[0], filter);
    return a[0].attr("query")(query, **options);
}

}  // namespace

void add_filter_step(ClassBuilder& cls) {
    cls.static_method(Fn("_replace_str_index").arg("text").arg("index", py::int_(0)).arg("replacement", py::str("")),
                      [](Args& a) { return replace_str_index(a[0], a[1], a[2]); });
    cls.static_method(Fn("_convert_filter_to_query").arg("filter_str", "str").arg("engine", "HLVEng").returns("str"),
                      [](Args& a) { return convert_filter_to_query(a[0], a[1]); });
    cls.static_method(runner_fn("_step_run_filter"), run_filter);
}

}  // namespace hlv::tableops
