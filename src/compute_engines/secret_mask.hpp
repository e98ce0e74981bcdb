// Keeping credentials out of the listings of Spark and Hadoop settings.
#pragma once
#include "common/pch.hpp"

namespace hlv::compute_engines {

namespace py = pybind11;

// What a listing shows in place of a credential's value.
inline constexpr const char* secret_mask = "********";

// True for a setting whose value must never be logged: the S3A access key,
// secret key and session token (with or without the "spark.hadoop." prefix),
// any name containing secret, password, token or credential, and any name
// whose last dotted component is "key".
bool is_secret_setting(py::handle name);

// The value to show for a setting.
py::object shown_value(py::handle name, py::handle value);

// One "name: value\n" line per (name, value) pair, credentials masked.
std::string masked_listing(py::handle pairs);

// The pairs as a list of (name, value) tuples, credentials masked.
py::list masked_pairs(py::handle pairs);

}  // namespace hlv::compute_engines
