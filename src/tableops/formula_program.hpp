// The fused evaluator's program: one pass over blocks of rows that runs the
// whole column-wise formula, the formula operators' kernels and NumPy's own
// inner loops doing the arithmetic.
//
// A program is a list of instructions over slots.  A slot is a column of the
// frame (read in place, with its stride), a constant (stride 0), a scratch
// block of the running thread, or the result array.  Every value is computed
// by the very loop the interpreter's path would run for it (an operator's
// kernel, or the loop NumPy would pick for a function's ufunc), on the same
// dtypes, so results match that path to the last bit; the program only adds
// the casts and np.where.
#pragma once

#include "tableops/formula_arith.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hlv::tableops::fused {

enum class Dtype : std::uint8_t { i64, f64, b8 };

inline std::size_t itemsize(Dtype d) { return d == Dtype::b8 ? 1 : 8; }

// NumPy's strided loop (the "numpy_1.24_ufunc_call_info" capsule layout).
using StridedLoop = int (*)(void* context, char* const* data, const std::intptr_t* dimensions,
                            const std::intptr_t* strides, void* auxdata);

enum class SlotKind : std::uint8_t { column, constant, scratch, result };

struct Slot {
    SlotKind kind;
    Dtype dtype;
    int index;  // column: the input's position; constant: the value's position; scratch: its buffer
};

enum class OpKind : std::uint8_t {
    ufunc,          // NumPy's loop over (in..., out)
    cast,           // int64/bool to the out slot's dtype
    copy,           // the input block as it is
    where,          // out = in0 ? in1 : in2, in1 and in2 already of out's dtype
    kernel,         // a formula operator's kernel, which may ask for the exact path
    exact,          // int64 in0 all below 2**53 in size, else the interpreter's path
};

struct Instr {
    OpKind kind;
    std::vector<int> in;
    int out = -1;
    StridedLoop loop = nullptr;
    arith::Kernel kernel = nullptr;
    void* context = nullptr;
    void* auxdata = nullptr;
    bool check_fp = false;  // NumPy would warn on a floating-point flag raised here
};

struct Program {
    std::vector<Slot> slots;
    std::vector<Instr> code;
    std::vector<std::uint64_t> constants;  // the bits of each constant, as its slot's dtype
    int scratch_buffers = 0;                // scratch slots share buffers once their values are used
    Dtype result = Dtype::f64;
};

// One input column: its first element and its byte stride.
struct Column {
    const char* data;
    std::intptr_t stride;
};

// Runs `program` over `rows` rows into `out` (contiguous, of the program's
// result dtype) on `threads` threads.  False when an instruction asked to
// leave the rows to the interpreter's path.  Touches no Python object.
bool run(const Program& program, const std::vector<Column>& columns, char* out, std::intptr_t rows, int threads);

// The threads a run of `rows` rows uses: one for small frames, where
// starting threads costs more than it saves.
int threads_for(std::intptr_t rows);

}  // namespace hlv::tableops::fused
