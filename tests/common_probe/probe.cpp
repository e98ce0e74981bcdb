// Exposes the src/common helpers to the tests in tests/common.
#include "common/beside_file.hpp"
#include "common/csv_numbers.hpp"
#include "common/errors.hpp"
#include "common/folder_walk.hpp"
#include "common/pyutil.hpp"
#include "common/str_enum.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;

namespace {

// Returns the bound arguments as a tuple, so tests see exactly what was bound.
py::object echo(Args& a) {
    // The tuple has one element for each bound slot, in slot order, so defaults that were filled
    // in show up next to the values the caller passed.
    py::tuple out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i];
    return std::move(out);
}

const char* kind_name(hlv::EntryKind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind that was added but not named here. The empty text after the switch covers a value
    // outside the enum.
    switch (kind) {
        case hlv::EntryKind::regular: return "regular";
        case hlv::EntryKind::folder: return "folder";
        case hlv::EntryKind::link_outside: return "link_outside";
        case hlv::EntryKind::special: return "special";
        case hlv::EntryKind::broken: return "broken";
    }
    return "";
}

// Keeps the order in which the walk reported the entries; a test that compares whole lists depends
// on it.
py::list entries(const std::vector<hlv::FolderEntry>& found) {
    py::list out;
    for (const hlv::FolderEntry& e : found) out.append(py::make_tuple(e.relative, e.path, kind_name(e.kind)));
    return out;
}

// (files, skipped), each a list of (relative, path, kind).
py::object walk_folder(Args& a) {
    // The indices follow the parameter order declared for walk_folder in the module below: folder,
    // noun, skip_hidden, keep_broken, logger, enter_hidden_folders. A change to one must be made
    // in the other.
    hlv::FolderWalkOptions options;
    options.noun = a[1].cast<std::string>();
    options.skip_hidden = a[2].cast<bool>();
    options.keep_broken = a[3].cast<bool>();
    options.logger = a[4];
    options.enter_hidden_folders = a[5].cast<bool>();
    hlv::FolderWalk walk = hlv::walk_folder(a[0], options);
    return py::make_tuple(entries(walk.files), entries(walk.skipped));
}

}  // namespace

PYBIND11_MODULE(_common_probe, m) {
    // A call must give a, b and d: full(1, 2, d=4) is accepted, with c falling back to 3 and e to
    // None. Passing a by name is not a valid use, because it is positional only.
    m.attr("full") = hlv::make_function(
        Fn("full").pos_only("a", "int").arg("b").arg("c", py::int_(3), "int").var_args().kw_only("d").kw_only("e",
            py::none()).var_kwargs().returns("tuple").doc("All kinds of parameters.").module("probe"), echo);
    m.attr("plain") = hlv::make_function(Fn("plain").arg("x").arg("y", py::int_(2)).module("probe"), echo);
    m.attr("none") = hlv::make_function(Fn("none").module("probe"), echo);
    m.attr("one") = hlv::make_function(Fn("one").arg("x").module("probe"), echo);
    m.attr("three") = hlv::make_function(Fn("three").arg("a").arg("b").arg("c").module("probe"), echo);
    m.attr("kwonly") = hlv::make_function(Fn("kwonly").arg("a").kw_only("k1").kw_only("k2").module("probe"), echo);
    m.attr("posonly") = hlv::make_function(Fn("posonly").pos_only("a").pos_only("b").module("probe"), echo);

    // These three differ in how many arguments they accept: c_exact takes one, c_optional two or
    // three, and c_var one or more.
    m.attr("c_exact") = hlv::make_function(Fn("c_exact").arg("n").compiled_arity().qualname("C.c_exact"), echo);
    m.attr("c_optional") = hlv::make_function(
        Fn("c_optional").arg("a").arg("b").arg("c", py::none()).compiled_arity().qualname("C.c_optional"), echo);
    m.attr("c_var") = hlv::make_function(Fn("c_var").arg("a").var_args().compiled_arity(), echo);

    hlv::ClassBuilder box(m, "Box");
    box.method(Fn("__init__").arg("self").arg("items", py::none()), [](Args& a) {
        // None gives each box a new list of its own. Any other object is stored as it is, not
        // copied, so assigning to first also changes the list the caller passed in.
        a[0].attr("items") = a[1].is_none() ? py::list() : a[1];
        return py::none();
    });
    box.method(Fn("size").arg("self"), [](Args& a) -> py::object { return py::int_(py::len(a[0].attr("items"))); });
    box.static_method(Fn("twice").arg("x"), [](Args& a) -> py::object { return a[0] * py::int_(2); });
    // a[0] is the class the call was made on, so a subclass makes an instance of itself.
    box.class_method(Fn("make").arg("cls"), [](Args& a) -> py::object { return a[0](); });
    // Getter and setter both go to element 0, so on an empty list reading and assigning alike
    // raise IndexError.
    box.property("first", [](Args& a) -> py::object { return a[0].attr("items")[py::int_(0)]; },
                 [](Args& a) -> py::object {
                     a[0].attr("items")[py::int_(0)] = a[1];
                     return py::none();
                 });
    box.attr("KIND", py::str("box"));
    box.build();

    py::object color = hlv::make_str_enum(m, "Color", {"RED", "DARK_BLUE"});
    hlv::add_from_value(color);
    hlv::add_upper_str(color);

    m.attr("check") = hlv::make_function(Fn("check").arg("ok").arg("message"), [](Args& a) {
        hlv::check(a[0].cast<bool>(), a[1].cast<std::string>());
        return py::none();
    });
    m.attr("format_in_handler") = hlv::make_function(Fn("format_in_handler").arg("fn"), [](Args& a) -> py::object {
        try {
            a[0]();
        } catch (py::error_already_set& e) {
            // Catching the C++ exception does not make it the one Python is handling, and
            // format_exc reports only that one. The guard must therefore stay alive until
            // format_exc has returned. When fn does not raise, the result is None.
            hlv::HandledException handled(e);
            return hlv::import_attr("traceback", "format_exc")();
        }
        return py::none();
    });
    m.attr("say") = hlv::make_function(Fn("say").arg("text").arg("err", py::bool_(false)), [](Args& a) {
        if (a[1].cast<bool>()) hlv::print_err(a[0].cast<std::string>());
        else hlv::print_out(a[0].cast<std::string>());
        return py::none();
    });
    // pandas' read_csv of the bytes under the options, every number as written.
    m.attr("read_csv_as_written") = hlv::make_function(Fn("read_csv_as_written").arg("data").arg("options"), [](Args& a) {
        // Holds a reference to the bytes, so the pointer handed to the source stays valid for the
        // whole call. The length is passed along, so a zero byte inside the data does not end it.
        const py::bytes data = a[0];
        hlv::CsvSource source;
        hlv::add_memory_text(source, PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
        return hlv::read_numbers_as_written(a[1], [&](const py::dict& chosen) {
            // A new BytesIO for each call makes every read start at the first byte, however often
            // the callback is run.
            return hlv::import_attr("pandas", "read_csv")(hlv::import_attr("io", "BytesIO")(data), **chosen);
        }, source);
    });
    m.attr("walk_folder") = hlv::make_function(
        Fn("walk_folder").arg("folder").arg("noun", py::str("the")).arg("skip_hidden", py::bool_(false))
            .arg("keep_broken", py::bool_(false)).arg("logger", py::none())
            .arg("enter_hidden_folders", py::bool_(false)), walk_folder);
    m.attr("classify_entry") = hlv::make_function(Fn("classify_entry").arg("path").arg("folder"), [](Args& a) {
        return py::str(kind_name(hlv::classify_entry(a[0], hlv::real_folder(a[1]))));
    });

    // Takes the truth value as Python does, so 1 selects Private and None selects Usual. The
    // lambdas below capture it by value, because they are called after the module's init function
    // has returned, when a reference to this local would dangle.
    auto final_mode = [](const py::object& owner_only) {
        return py::bool_(owner_only) ? hlv::FinalMode::Private : hlv::FinalMode::Usual;
    };
    m.attr("write_beside") = hlv::make_function(
        Fn("write_beside").arg("target").arg("stem").arg("writer").arg("owner_only", py::bool_(false)),
        [final_mode](Args& a) {
            hlv::BesideFile temp(a[0], a[1]);
            // The writer gets both the open file and its path. If it raises, commit is not
            // reached.
            a[2](temp.open("w", "utf-8"), temp.path());
            temp.commit(final_mode(a[3]));
            return py::none();
        });
    m.attr("replace_beside") = hlv::make_function(
        Fn("replace_beside").arg("target").arg("stem").arg("data").arg("owner_only", py::bool_(false)),
        [final_mode](Args& a) {
            hlv::replace_beside(a[0], a[1], a[2], final_mode(a[3]));
            return py::none();
        });
}
