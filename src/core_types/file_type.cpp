/*
 * Picks an HLVFileType member by the ending of a path, tested case-sensitively: "a.csv" gives CSV,
 * and an unlisted ending gives None.
 */
#include "core_types/records.hpp"

#include "core_types/shared.hpp"

namespace hlv::core_types {

namespace {

const std::pair<const char*, const char*> kSuffixes[] = {{".csv", "CSV"}, {".part", "PART"}, {".parquet", "PARQUET"}};

}  // namespace

py::object file_type_from_path(py::handle path) {
    for (const auto& [suffix, member] : kSuffixes)
        if (is_set(path.attr("endswith")(suffix))) return own("HLVFileType").attr(member);
    return py::none();
}

}  // namespace hlv::core_types
