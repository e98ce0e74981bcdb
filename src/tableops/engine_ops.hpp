// The formula engine, prediction, payload compression, sampling and
// step-list analysis of TableopsC.
//
// The step runner (module.cpp and the step files) builds the class; these
// operations follow the step runners in the class namespace, in this order:
// _step_predict_with_api, _compress_df, _decompress_df,
// _get_custom_function_code, sample, the formula translation and evaluation
// operations (through _get_formula_col_args), then has_node_only_step,
// get_duplicate_snippets and analyze_node_sync_steps.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::tableops {

void add_engine_ops(hlv::ClassBuilder& cls);  // engine_ops.cpp

}  // namespace hlv::tableops
