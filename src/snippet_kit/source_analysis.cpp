// Reading a snippet's source into its metadata, without running it.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

using namespace pybind11::literals;

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// Looks the node class up in Python's ast module by name, so kind must be spelled as it is there.
bool is_node(py::handle node, const char* kind) { return py::isinstance(node, import_attr("ast", kind)); }

// class X(str, Enum), both bases written as plain names.
bool is_enum_class(py::handle node) {
    py::list bases = node.attr("bases");
    // A base written as enum.Enum is an attribute node without an id, so such a class is not
    // recognised. The id tests must come before the reads below.
    if (py::len(bases) != 2 || !has(bases[0], "id") || !has(bases[1], "id")) return false;
    return eq(py::str(bases[0].attr("id")), py::str("str")) && eq(bases[1].attr("id"), py::str("Enum"));
}

// Returns the first function with that name in file order, or None, which callers have to test
// for.
py::object first_named(py::handle functions, py::handle name) {
    for (py::handle fn : functions)
        if (eq(fn.attr("name"), name)) return py::reinterpret_borrow<py::object>(fn);
    return py::none();
}

// Turns a parse error into a record instead of raising: the error goes to the log, its summary
// into short_desc and its traceback into long_desc. The record passed in is filled and returned.
py::object parse_failure(py::handle cls, py::object meta, py::handle snippet_path, py::error_already_set& e) {
    // exc_info and traceback.format_exc both read the exception Python is currently handling, so
    // this object is created before them and lives to the end of the function.
    HandledException handled(e);
    py::dict kw;
    kw["exc_info"] = true;
    cls.attr("logger").attr("error")(join({py::str("Could not parse snippet code for "), py::str(snippet_path)}), **kw);
    py::object error = e.value();
    // Type name and message, such as "ERROR: SyntaxError: invalid syntax".
    meta.attr("short_desc") = join({py::str("ERROR: "), py::type::of(error).attr("__name__"), py::str(": "), py::str(error)});
    meta.attr("long_desc") = join({py::str(error), py::str("\n"), import_attr("traceback", "format_exc")()});
    meta.attr("has_errors") = true;
    return meta;
}

// Parses the source into a tree, finds the function named after the file and reads its signature
// and docstring. Source that does not parse, has no functions or lacks that function gives a
// record with has_errors set, so a caller must look at that flag.
py::object get_snippet_meta(Args& a) {
    py::object cls = a[0], snippet_path = a[1], code_block = a[2], system_snippet = a[3], category = a[4];
    py::object meta_cls = glb("SnippetMeta");
    // Made before parsing because it serves two ends: it is the record returned on errors, and its
    // constructor derives the function name from the path.
    py::object basic = meta_cls("snippet_path"_a = snippet_path, "system_snippet"_a = system_snippet,
                                "category"_a = category, "short_desc"_a = "", "long_desc"_a = "", "params"_a = py::list());
    py::object tree;
    try {
        // ast.parse builds a syntax tree without executing any of the snippet.
        tree = import_attr("ast", "parse")(code_block);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit are not derived from Exception and must pass through
        // rather than become a record.
        if (!e.matches(PyExc_Exception)) throw;
        return parse_failure(cls, basic, snippet_path, e);
    }
    py::list functions, enum_classes;
    // Looks at the top level of the file alone, so methods and nested functions are not
    // candidates. An async def is a different node type and is not counted either.
    for (py::handle node : tree.attr("body")) {
        if (is_node(node, "FunctionDef")) functions.append(node);
        else if (is_node(node, "ClassDef") && is_enum_class(node)) enum_classes.append(node);
    }
    if (py::len(functions) == 0) {
        basic.attr("short_desc") = "ERROR: No functions found in snippet file";
        basic.attr("has_errors") = true;
        return basic;
    }
    // The file name decides which function is described: "clean_rows.py" has to define clean_rows.
    py::object name = basic.attr("primary_function_name");
    if (first_named(functions, name).is_none()) {
        basic.attr("short_desc") = join({py::str("ERROR: "), name, py::str("() could not be located in snippet file.")});
        basic.attr("has_errors") = true;
        return basic;
    }
    // Stands outside the try block above, so an AttributeError about a bad signature reaches the
    // caller instead of becoming an error record.
    py::tuple parsed = cls.attr("_parse_func")("primary_function_name"_a = name, "functions"_a = functions,
                                               "enum_classes"_a = enum_classes);
    py::object code_meta = import_attr("halvoracore.util", "CodeMetaUtil");
    // Both calls take the tree that is already parsed, so the source is not read a second time.
    py::object worker_required = code_meta.attr("is_worker_required_parsed")(tree, name);
    py::object engines = code_meta.attr("get_supported_engines_parsed")(tree, name);
    // A new record replaces basic on success. The items of parsed are parameters, short
    // description and long description, in that order.
    return meta_cls("snippet_path"_a = snippet_path, "system_snippet"_a = system_snippet, "category"_a = category,
                    "short_desc"_a = parsed[1], "long_desc"_a = parsed[2], "params"_a = parsed[0],
                    "worker_required"_a = worker_required, "supported_engines"_a = engines);
}

// A default as written: a constant, or ClassName.MEMBER of an enumeration
// class of the file; anything else is unknown (None).
py::object default_of(py::handle cls, py::handle expr, py::handle enum_classes) {
    // Covers numbers, texts, True, False and None. A default such as -1 is an operator applied to
    // a constant, not a constant, and so comes out as None.
    if (is_node(expr, "Constant")) return expr.attr("value");
    if (!is_node(expr, "Attribute")) return py::none();
    py::object owner = expr.attr("value");
    // In a.B.C the owner of C is itself an attribute without an id, so the default stays unknown.
    py::object class_name = has(owner, "id") ? py::object(owner.attr("id")) : py::object(py::none());
    if (class_name.is_none() || !truthy(class_name)) return py::none();
    py::object values = cls.attr("find_enum_values")("enum_classes"_a = enum_classes, "param_type"_a = class_name);
    if (values.is_none()) return py::none();
    py::str member = py::str(expr.attr("attr"));
    // For Color.RED, with RED = "red" in class Color, the entry whose key is "RED" gives "red".
    for (py::handle entry : values)
        if (eq(py::str(entry["key"]), member)) return entry["value"];
    return py::none();
}

// Reads the primary function's docstring and positional arguments and returns the parameters with
// the two descriptions. Raises AttributeError unless the first argument is named df.
py::object parse_func(Args& a) {
    py::object cls = a[0], name = a[1], functions = a[2], enum_classes = a[3];
    py::object func = first_named(functions, name);
    check(!func.is_none(), "Could not locate " + text(name) + "()");
    // get_docstring gives None for a function without one, which parse_docstring turns into empty
    // parts.
    py::object docs_dict = glb("DocStringParser").attr("parse_docstring")(import_attr("ast", "get_docstring")(func));
    // In Python's ast this list leaves out *args, keyword-only and positional-only arguments, so
    // those do not become parameters.
    py::list args = func.attr("args").attr("args");
    py::list defaults = func.attr("args").attr("defaults");
    const Py_ssize_t arg_count = static_cast<Py_ssize_t>(py::len(args));
    const Py_ssize_t default_count = static_cast<Py_ssize_t>(py::len(defaults));

    py::list default_list;
    if (default_count > 0) {
        // Python lists defaults for the last arguments alone, so the front is padded with None.
        // For def f(df, a, b=1) there are 3 arguments and 1 default, giving [None, None, 1], which
        // lines up with args by index.
        for (Py_ssize_t i = 0; i < arg_count - default_count; ++i) default_list.append(py::none());
        for (py::handle expr : defaults) default_list.append(default_of(cls, expr, enum_classes));
    }
    const std::string fn_name = text(func.attr("name"));
    // Raised before the loop, which would otherwise pass over an empty argument list and skip the
    // df test.
    if (arg_count == 0)
        hlv::raise(PyExc_AttributeError, "Primary function " + fn_name +
                                             "() must take at lease one parameter, df. E.g. def " + fn_name + "(df, ..):");
    py::list params;
    for (Py_ssize_t i = 0; i < arg_count; ++i) {
        py::object arg = args[i];
        if (i == 0) {
            // df is required but not recorded, so params starts with the second argument.
            if (eq(arg.attr("arg"), py::str("df"))) continue;
            hlv::raise(PyExc_AttributeError, "The first parameter of the primary function " + fn_name +
                                                 "() must be df. E.g. def " + fn_name + "(df, ..):");
        }
        // default_list is empty when the function has no defaults at all; indexing it would fail,
        // so None is used.
        py::object default_value = py::len(default_list) == 0 ? py::object(py::none()) : py::object(default_list[i]);
        params.append(cls.attr("_parse_arg")("arg"_a = arg, "default_value"_a = default_value, "docs_dict"_a = docs_dict,
                                             "enum_classes"_a = enum_classes));
    }
    return py::make_tuple(params, docs_dict["short_description"], docs_dict["long_description"]);
}

// What an annotation says: type word, list flag and enumeration values.
struct ArgType {
    // Stays None for an annotation that is missing or not understood, and for a bare list.
    py::object type_word = py::none();
    py::object enum_values = py::none();
    bool is_list = false;
};

// Reads one annotation by the attributes its node has. str gives the word "str", a bare list gives
// the list flag without a word, and List[str] gives both. The last step looks up enumeration
// values for a word that is not a known type.
void read_annotation_part(py::handle cls, py::handle part, py::handle enum_classes, ArgType& out) {
    if (has(part, "id")) {
        out.type_word = part.attr("id");
        if (eq(out.type_word, py::str("list"))) {
            out.type_word = py::none();
            out.is_list = true;
        }
    } else if (has(part, "slice")) {
        py::object value = has(part, "value") ? py::object(part.attr("value")) : py::object(py::none());
        // Lower-casing the name makes List[str] and list[str] count alike. Other subscripts, such
        // as Optional[str], set the inner word without the list flag.
        if (!value.is_none() && has(value, "id") && eq(py::str(value.attr("id")).attr("lower")(), py::str("list")))
            out.is_list = true;
        py::object inner = part.attr("slice");
        // A plain name inside the brackets has an id; a quoted one, as in List["str"], is a
        // constant with a value.
        if (has(inner, "id")) out.type_word = inner.attr("id");
        else if (has(inner, "value")) out.type_word = inner.attr("value");
    } else if (has(part, "value") && py::isinstance<py::str>(part.attr("value"))) {
        // Reached for an annotation in quotes. The text test keeps out pd.DataFrame, whose value
        // is a node and not a text.
        out.type_word = part.attr("value");
    }
    // A word outside SnippetParamTypes is taken as the name of an enumeration class. It stays the
    // type word even if the file has no such class, and enum_values is then None.
    if (!out.type_word.is_none() &&
        !glb("SnippetParamTypes").attr("values")().attr("__contains__")(out.type_word).cast<bool>())
        out.enum_values =
            cls.attr("find_enum_values")("enum_classes"_a = enum_classes, "param_type"_a = out.type_word);
}

// X | None, and only that form, makes a parameter optional.
bool is_optional(py::handle annotation) {
    // Optional[X] has no operator, so it is not optional by this test; neither is None | X, whose
    // right side is a name without a value. A missing annotation is None, has neither attribute
    // and gives false.
    if (!has(annotation, "op") || !has(annotation, "right")) return false;
    py::object right = annotation.attr("right");
    return has(right, "value") && is_node(annotation.attr("op"), "BitOr") && right.attr("value").is_none();
}

// Combines annotation, default and docstring entry of one argument into a SnippetParam.
py::object parse_arg(Args& a) {
    py::object cls = a[0], arg = a[1], default_value = a[2], docs_dict = a[3], enum_classes = a[4];
    py::object name = arg.attr("arg");
    py::object annotation = arg.attr("annotation");
    ArgType type;
    // Does nothing for X | None, since an operator node has no id, slice or value; the type is
    // then read from its left side by the next call.
    read_annotation_part(cls, annotation, enum_classes, type);
    // In str | int | None the left side is again an operator node, so no type word is found.
    if (has(annotation, "left")) read_annotation_part(cls, annotation.attr("left"), enum_classes, type);
    py::object docs = cls.attr("get_function_param_docs")("docs_dict"_a = docs_dict, "param_name"_a = name);
    return glb("SnippetParam")("name"_a = name, "optional"_a = is_optional(annotation), "param_type"_a = type.type_word,
                               "is_list"_a = type.is_list, "default_value"_a = default_value,
                               "enum_values"_a = type.enum_values, "docs"_a = docs);
}

// Collects the members of the enumeration class named param_type as key and value pairs in file
// order, so RED = "red" becomes key "RED" with value "red".
py::object find_enum_values(Args& a) {
    py::object enum_classes = a[1], param_type = a[2];
    py::list found;
    for (py::handle node : enum_classes) {
        if (!eq(node.attr("name"), param_type)) continue;
        for (py::handle stmt : node.attr("body")) {
            // Methods, docstrings and annotated assignments have no targets and are skipped. So is
            // a member set by a call such as auto(), because a call node has no value to read.
            if (!has(stmt, "targets") || !has(stmt, "value") || !has(stmt.attr("value"), "value")) continue;
            py::list targets = stmt.attr("targets");
            if (py::len(targets) == 0) continue;
            py::dict entry;
            // For A = B = "x" the first name is the key and B gets no entry.
            entry["key"] = targets[0].attr("id");
            entry["value"] = stmt.attr("value").attr("value");
            found.append(entry);
        }
    }
    // None stands both for an unknown class and for one without readable members, so callers need
    // a single test.
    return py::len(found) == 0 ? py::object(py::none()) : py::object(found);
}

// Returns the text of the first entry for param_name without outer blanks, or None if the
// docstring does not mention it. An entry with empty text gives "", which differs from None.
py::object get_function_param_docs(Args& a) {
    py::object docs_dict = a[1], param_name = a[2];
    if (!docs_dict.attr("__contains__")("params").cast<bool>()) return py::none();
    for (py::handle entry : docs_dict["params"])
        if (eq(py::str(entry["name"]), param_name)) return py::str(entry["doc"]).attr("strip")();
    return py::none();
}

}  // namespace

void add_source_analysis(ClassBuilder& c) {
    // The methods call each other through cls by the names given here, and some by keyword, so a
    // renamed method or argument must change at those calls too.
    c.class_method(Fn("get_snippet_meta")
                       .arg("cls")
                       .arg("snippet_path", "str")
                       .arg("code_block", "str")
                       .arg("system_snippet", py::none(), "Optional[bool]")
                       .arg("category", py::none(), "Optional[str]")
                       .returns("SnippetMeta"),
                   get_snippet_meta);
    c.class_method(Fn("_parse_func").arg("cls").arg("primary_function_name", "str").arg("functions", "list")
                       .arg("enum_classes", "list").returns("Tuple[List[SnippetParam], Optional[str], Optional[str]]"),
                   parse_func);
    c.class_method(Fn("_parse_arg").arg("cls").arg("arg", "ast.arg").arg("default_value", "Any").arg("docs_dict", "dict")
                       .arg("enum_classes", "list").returns("SnippetParam"),
                   parse_arg);
    c.class_method(Fn("find_enum_values").arg("cls").arg("enum_classes", "list").arg("param_type", "str")
                       .returns("Optional[List[dict]]"),
                   find_enum_values);
    c.class_method(Fn("get_function_param_docs").arg("cls").arg("docs_dict", "dict").arg("param_name", "str")
                       .returns("Optional[str]"),
                   get_function_param_docs);
}

}  // namespace hlv::snippet_kit
