#include "tableops2/whole_answers.hpp"

#include "common/whole_numbers.hpp"

#include <algorithm>
#include <string_view>

namespace hlv::tableops2 {

namespace {

// Functions of other declared types whose row forms round to a whole number.
constexpr std::string_view rounding_to_whole[] = {"FIX", "FLOOR2", "AROUND"};

}  // namespace

bool answers_whole(const Row& row) {
    return std::string_view(row.return_type) == kind::integer ||
           std::find(std::begin(rounding_to_whole), std::end(rounding_to_whole), row.name) != std::end(rounding_to_whole);
}

Impl whole_answers_kept(const Row& row, Impl body) {
    if (!answers_whole(row)) return body;
    return [body = std::move(body)](Args& a) -> py::object { return hlv::whole_numbers(body(a)); };
}

}  // namespace hlv::tableops2
