// The missing-text rule over every text family: a missing value in the
// argument a text function works on is the answer of both its forms.
#include "tableops2/text_support.hpp"

namespace hlv::tableops2 {

namespace {

// The argument whose text a text function works on, by its place among the
// formula's own arguments.  A missing value there (None, NaN, NaT, pd.NA)
// is the answer of both forms, as pandas' text operations answer a missing
// entry of a column: its text form ("nan", "None") is never worked on.
struct TextArgument {
    const char* name;
    std::size_t slot;
};

const TextArgument text_arguments[] = {
    {"left", 0},      {"right", 0},     {"mid", 0},       {"len", 0},         {"slice", 0},     {"slice_repl", 0},
    {"trim", 0},      {"clean", 0},     {"proper", 0},    {"title", 0},       {"casefold", 0},  {"swapcase", 0},
    {"isalnum", 0},   {"isalpha", 0},   {"isdigit", 0},   {"isspace", 0},     {"islower", 0},   {"isupper", 0},
    {"istitle", 0},   {"isnumeric", 0}, {"isdecimal", 0}, {"upper", 0},       {"lower", 0},     {"rjust", 0},
    {"ljust", 0},     {"zfill", 0},     {"pad", 0},       {"ltrim", 0},       {"rtrim", 0},     {"find", 1},
    {"find2", 1},     {"search", 1},    {"search2", 1},   {"contains", 0},    {"countt", 0},    {"startswith", 0},
    {"endswith", 0},  {"replace", 0},   {"replace2", 0},  {"substitute", 0},  {"substitute2", 0}, {"rept", 0},
    {"t", 0},         {"text", 0},      {"str", 0},       {"char", 0},        {"unichar", 0},   {"code", 0},
    {"unicode", 0},
};

}  // namespace

void keep_missing_texts(Bodies& b) {
    for (const TextArgument& arg : text_arguments) {
        // A column form's arguments follow the engine and the row count.
        for (const auto& [suffix, slot] : {std::pair{"", arg.slot}, std::pair{"_fast", arg.slot + 2}}) {
            const auto it = b.find(std::string("hlv_") + arg.name + suffix);
            if (it == b.end()) continue;
            it->second = [body = std::move(it->second), slot = slot](Args& a) -> py::object {
                if (slot < a.size() && is_missing(a[slot].ptr())) return a[slot];
                return body(a);
            };
        }
    }
}

}  // namespace hlv::tableops2
