// Function signatures written as `def` writes them, turned into `hlv::Fn`.
//
//   "(n: Union[int, float], b: Union[int, float] = 10, *args: str) -> int"
//
// Annotations are kept as texts; defaults are integers, None or quoted texts.
// A malformed text throws std::logic_error, so a slip in the catalogue fails
// the module load instead of binding a wrong signature.
#pragma once
#include "common/callable.hpp"

namespace hlv::tableops2 {

// Appends the parameters and the return annotation of `text` to `fn`.
Fn& add_signature(Fn& fn, std::string_view text);

}  // namespace hlv::tableops2
