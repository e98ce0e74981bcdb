// How deep the syntax tree of a formula or filter text would nest, read from
// its characters before any parser meets it.
#pragma once
#include <cstddef>
#include <string>

namespace hlv::tableops {

struct TextDepth {
    // Brackets, calls and unary operators, one level each (and the exponent
    // of `**`, which groups from the right): what the tokenizer, the parser
    // and the compiler recurse on once a level.
    std::size_t levels = 0;
    // Binary operators one inside another, as the parser's tree nests them:
    // a chain `a + b + c` is two deep, `a * b + c * d` two as well, and a
    // chain of `and`/`or` (in a filter also `&`/`|`, which the query reads as
    // them) is one flat node whatever its length.  Summed through the
    // brackets, an upper bound of the tree's depth from its operators.
    std::size_t chained = 0;
};

// Text literals and the names of column references do not count.  `filter`:
// the text is a filter, where `&` and `|` are `and` and `or`.
TextDepth text_depth(const std::string& text, bool filter);

}  // namespace hlv::tableops
