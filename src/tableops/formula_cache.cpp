#include "tableops/formula_cache.hpp"

#include "common/pyutil.hpp"
#include "tableops/formula_frames.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/runner.hpp"

#include <unordered_map>

namespace hlv::tableops {

namespace {

// Far above the formulas of any worksheet; past it, or past the setting
// max_cache_mb of [formulas], the cache starts afresh.
constexpr std::size_t cache_limit = 4096;
// What a kept translation takes for each node its check met: the syntax
// tree's objects and attribute dictionaries below it, the compiled code
// and the fused form.  Measured: about 1.3 KiB a column reference, which
// the check meets as one node; a megabyte of formula text keeps over 100 MB.
constexpr std::size_t bytes_per_node = 1536;

// str(engine), which runs Enum.__str__ in Python, once for each engine
// member met: they live as long as the interpreter, held here.  Other
// objects (a text naming an engine) are read each time.
std::string engine_text_of(py::handle engine) {
    static auto* members = new std::unordered_map<PyObject*, std::string>();
    const auto found = members->find(engine.ptr());
    if (found != members->end()) return found->second;
    std::string text = py::str(engine).cast<std::string>();
    const py::object engines = hlv::import_attr("halvoracore.core_types", "HLVEng");
    const int member = PyObject_IsInstance(engine.ptr(), engines.ptr());
    if (member < 0) throw py::error_already_set();
    if (member) {
        engine.inc_ref();
        members->emplace(engine.ptr(), text);
    }
    return text;
}

class FormulaCache {
public:
    std::shared_ptr<PreparedFormula> get(py::handle engine, const std::string& text) {
        const std::string engine_text = engine_text_of(engine);
        // The namespace's identity is part of the key: replacing TableopsC2 changes the translations.
        std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(formula_namespace().ptr()));
        key += '\n' + engine_text + '\n' + text;
        const auto found = entries_.find(key);
        if (found != entries_.end()) return found->second.prepared;
        check_text(text, "Formula");
        auto prepared = translate(engine_text, text);
        const std::size_t bytes = 2 * key.size() + prepared->formula.nodes * bytes_per_node;
        const std::size_t byte_limit = static_cast<std::size_t>(
            hlv::import_attr("halvoracore.core_settings", "core_settings_glbl").attr("formulas__max_cache_mb").cast<long long>())
            << 20;
        if (entries_.size() >= cache_limit || bytes_ + bytes > byte_limit) clear();
        if (bytes <= byte_limit) {
            entries_.emplace(std::move(key), Entry{prepared, bytes});
            bytes_ += bytes;
        }
        return prepared;
    }

    void clear() {
        entries_.clear();
        bytes_ = 0;
    }
    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Entry {
        std::shared_ptr<PreparedFormula> prepared;
        std::size_t bytes;
    };

public:
    // `text` translated for its row form, or for its column form where
    // `column_wise` and every function of it has one.
    static std::shared_ptr<PreparedFormula> translate(const std::string& engine, const std::string& text,
                                                      bool column_wise = true) {
        auto p = std::make_shared<PreparedFormula>();
        p->use_fast = column_wise && all_f_has_fast(text);
        p->reads_clock = calls_one_of(text, {"TODAY", "NOW"});
        validate_eval(text);
        const std::string columns =
            replace_column_names(text, p->use_fast ? ColumnForm::column_wise : ColumnForm::per_row);
        const std::string translated =
            replace_function_names(engine, p->use_fast ? std::string(row_count_name_text) : "-1", columns, p->use_fast);
        p->formula = guard_and_compile(translated, p->use_fast);
        if (p->use_fast) p->fused = fuse(p->formula.tree.attr("body"));
        return p;
    }

private:
    std::unordered_map<std::string, Entry> entries_;
    std::size_t bytes_ = 0;
};

FormulaCache& cache() { return module_namespace()["_formula_cache"].cast<FormulaCache&>(); }

}  // namespace

std::shared_ptr<PreparedFormula> prepare_formula(py::handle engine, const std::string& text, py::handle df) {
    try {
        return cache().get(engine, text);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError)) throw;
        // A syntax error quotes the translated text: raise it from the text with
        // the row count written out, where the frame knows it without a pass.
        if (counted_lazily(engine)) throw;
        const bool use_fast = all_f_has_fast(text);
        const long long rows = use_fast ? static_cast<long long>(py::len(df)) : -1;
        guard_and_compile(convert_to_pandas_function(engine, rows, text, use_fast));
        throw;
    }
}

std::shared_ptr<PreparedFormula> prepare_row_formula(py::handle engine, const std::string& text) {
    check_text(text, "Formula");
    return FormulaCache::translate(py::str(engine).cast<std::string>(), text, false);
}

void add_formula_cache(py::module_& m) {
    py::class_<FormulaCache>(m, "_FormulaCache")
        .def("clear", &FormulaCache::clear)
        .def("__len__", &FormulaCache::size)
        .def_property_readonly("bytes", &FormulaCache::bytes)
        .def("prepare", [](FormulaCache& c, const std::string& text, py::handle engine) {
            return c.get(engine, text)->formula.code;
        });
    m.attr("_formula_cache") = py::cast(FormulaCache(), py::return_value_policy::move);
}

}  // namespace hlv::tableops
