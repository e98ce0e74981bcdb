// The instance-type catalogue: 68 EC2 types and the local worker container.
#include "cloud_model/tables.hpp"

#include <cstring>

namespace hlv::cloud_model {

namespace {

// Where a type is offered; a list per instance family that is restricted.
const Regions every_region = {};
// The catalogue rows hold references to these lists, not copies. A new list must therefore be a
// named object declared above the rows; a braced list written straight into a row would be a
// temporary and leave the reference dangling. The order of the codes is the order in which they
// reach Python.
const Regions m6i_regions = {"us-east-1", "us-east-2", "us-west-1", "us-west-2", "ap-south-1", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ca-central-1", "eu-central-1", "eu-west-1", "eu-west-2", "eu-west-3", "sa-east-1", "eu-north-1", "eu-south-1", "ap-east-1"};
// Shared by all m5dn sizes, from large to metal, so an edit here changes where each of them is
// offered.
const Regions m5dn_regions = {"us-east-1", "us-east-2", "us-west-2", "ap-southeast-1", "ap-northeast-1", "eu-central-1", "eu-west-1"};
// Used by the two r5dn rows, 24xlarge and metal.
const Regions r5dn_regions = {"us-east-1", "us-east-2", "us-west-2", "af-south-1", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "eu-central-1", "eu-west-1", "eu-south-1", "eu-west-3", "eu-north-1"};
// The m6i list without eu-central-1, eu-north-1, eu-south-1 and ap-east-1. The lists are separate
// objects, so a region added to one does not appear in the other.
const Regions r6i_regions = {"us-east-1", "us-east-2", "us-west-1", "us-west-2", "ap-south-1", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ca-central-1", "eu-west-1", "eu-west-2", "eu-west-3", "sa-east-1"};
// Easily confused with the x2iedn list below: this one has ap-south-1 and lacks us-east-2, the
// other has us-east-2 and lacks ap-south-1. The remaining codes are the same in a different order.
const Regions x2idn_regions = {"us-east-1", "ap-south-1", "ap-southeast-1", "ap-northeast-1", "eu-central-1", "eu-west-1", "us-west-2", "ca-central-1"};
const Regions x2iedn_regions = {"us-east-1", "us-east-2", "us-west-2", "ap-southeast-1", "ap-northeast-1", "eu-central-1", "eu-west-1", "ca-central-1"};
// The same codes as the r6i list plus eu-central-1.
const Regions g4dn_regions = {"us-east-1", "us-east-2", "us-west-1", "us-west-2", "ap-south-1", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ca-central-1", "eu-central-1", "eu-west-1", "eu-west-2", "eu-west-3", "sa-east-1"};
const Regions g5_regions = {"us-east-1", "us-west-2", "eu-west-1", "ca-central-1", "eu-central-1", "us-west-1", "us-west-2", "ap-northeast-1", "ap-south-1"};
// For the p3 sizes 2xlarge, 8xlarge and 16xlarge; p3dn has its own, shorter list.
const Regions p3_regions = {"us-east-1", "us-east-2", "us-west-2", "ap-northeast-2", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ca-central-1", "eu-central-1", "eu-west-1", "eu-west-2"};
// Serves p3dn.24xlarge alone, and its three regions all appear in the p3 list as well.
const Regions p3dn_regions = {"us-east-1", "us-west-2", "ap-northeast-1"};
// Serves p4d.24xlarge alone. It is the p3 list without ap-southeast-1, ap-southeast-2,
// ca-central-1 and eu-west-2.
const Regions p4d_regions = {"us-east-1", "us-east-2", "us-west-2", "ap-northeast-2", "ap-northeast-1", "eu-central-1", "eu-west-1"};

// The rows stay in the catalogue's own order: "t3.micro" first, the other t3
// types after the local container.
const std::vector<InstanceRow> rows = {
    {"AWS", "t3.micro", "0.1", 2, 1, 0, nullptr, "~5", Families::popular_general, every_region, "0.0"},
    {"AWS", "m5.large", "1", 2, 8, 0, nullptr, "~10", Families::popular_general, every_region, "0.0"},
    {"AWS", "m5.xlarge", "2", 4, 16, 0, nullptr, "~10", Families::general, every_region, "25"},
    {"AWS", "m5.2xlarge", "4", 8, 32, 0, nullptr, "~10", Families::general, every_region, "37.5"},
    {"AWS", "m5.4xlarge", "8", 16, 64, 0, nullptr, "~10", Families::general, every_region, "51.13"},
    {"AWS", "m5.8xlarge", "16", 32, 128, 0, nullptr, "10", Families::general, every_region, "68.75"},
    {"AWS", "m5.12xlarge", "24", 48, 192, 0, nullptr, "10", Families::general, every_region, "73.96"},
    {"AWS", "m5.16xlarge", "32", 64, 256, 0, nullptr, "10", Families::general, every_region, "76.56"},
    {"AWS", "m5.24xlarge", "48", 96, 384, 0, nullptr, "20", Families::general, every_region, "79.17"},
    {"AWS", "m5.metal", "48", 96, 384, 0, nullptr, "25", Families::general, every_region, "79.17"},
    {"AWS", "m6i.large", "1", 2, 8, 0, nullptr, "~13", Families::popular_general, m6i_regions, "0.0"},
    {"AWS", "m6i.xlarge", "2", 4, 16, 0, nullptr, "~13", Families::general, m6i_regions, "25"},
    {"AWS", "m6i.2xlarge", "4", 8, 32, 0, nullptr, "~13", Families::general, m6i_regions, "37.5"},
    {"AWS", "m6i.4xlarge", "8", 16, 64, 0, nullptr, "~13", Families::general, m6i_regions, "53.13"},
    {"AWS", "m6i.8xlarge", "16", 32, 128, 0, nullptr, "12.5", Families::general, m6i_regions, "68.75"},
    {"AWS", "m6i.12xlarge", "24", 48, 192, 0, nullptr, "19", Families::general, m6i_regions, "73.96"},
    {"AWS", "m6i.16xlarge", "32", 64, 256, 0, nullptr, "25", Families::general, m6i_regions, "76.56"},
    {"AWS", "m6i.24xlarge", "48", 96, 384, 0, nullptr, "37.5", Families::general, m6i_regions, "79.17"},
    {"AWS", "m6i.32xlarge", "64", 128, 512, 0, nullptr, "50", Families::general, m6i_regions, "82.42"},
    {"AWS", "m6i.metal", "64", 128, 512, 0, nullptr, "50", Families::general, m6i_regions, "82.42"},
    {"AWS", "m5d.large", "1.1", 2, 8, 0, "75", "~10", Families::general, every_region, "15.04"},
    {"AWS", "m5d.xlarge", "2.3", 4, 16, 0, "150", "~10", Families::general, every_region, "36.28"},
    {"AWS", "m5d.2xlarge", "4.7", 8, 32, 0, "300", "~10", Families::general, every_region, "46.9"},
    {"AWS", "m5d.4xlarge", "9.4", 16, 64, 0, "2x300", "~10", Families::general, every_region, "60.18"},
    {"AWS", "m5d.8xlarge", "18.8", 32, 128, 0, "2x600", "10", Families::general, every_region, "73.45"},
    {"AWS", "m5d.12xlarge", "28.2", 48, 192, 0, "2x900", "10", Families::general, every_region, "77.88"},
    {"AWS", "m5d.16xlarge", "37.6", 64, 256, 0, "4x600", "20", Families::general, every_region, "80.09"},
    {"AWS", "m5d.24xlarge", "56.5", 96, 384, 0, "4x900", "25", Families::general, every_region, "82.3"},
    {"AWS", "m5d.metal", "56.5", 96, 384, 0, "4x900", "25", Families::general, every_region, "82.3"},
    {"AWS", "m5dn.large", "1.4", 2, 8, 0, "75", "~25", Families::popular_general, m5dn_regions, "29.41"},
    {"AWS", "m5dn.xlarge", "2.8", 4, 16, 0, "150", "~25", Families::popular_general, m5dn_regions, "47.06"},
    {"AWS", "m5dn.2xlarge", "5.6", 8, 32, 0, "300", "~25", Families::popular_general, m5dn_regions, "55.88"},
    {"AWS", "m5dn.4xlarge", "11.3", 16, 64, 0, "2x300", "~25", Families::popular_general, m5dn_regions, "66.91"},
    {"AWS", "m5dn.8xlarge", "22.6", 32, 128, 0, "2x600", "25", Families::popular_general, m5dn_regions, "77.94"},
    {"AWS", "m5dn.12xlarge", "34", 48, 192, 0, "2x900", "50", Families::general, m5dn_regions, "81.62"},
    {"AWS", "m5dn.16xlarge", "45.3", 64, 256, 0, "4x600", "75", Families::general, m5dn_regions, "83.46"},
    {"AWS", "m5dn.24xlarge", "68", 96, 384, 0, "4x900", "100", Families::general, m5dn_regions, "83.46"},
    {"AWS", "m5dn.metal", "68", 96, 384, 0, "4x900", "100", Families::general, m5dn_regions, "83.46"},
    {"AWS", "r5dn.24xlarge", "83.5", 96, 768, 0, "4x900", "100", Families::memory, r5dn_regions, "85.03"},
    {"AWS", "r5dn.metal", "83.5", 96, 768, 0, "4x900", "100", Families::memory, r5dn_regions, "85.03"},
    {"AWS", "r6i.24xlarge", "63", 96, 768, 0, nullptr, "37.5", Families::memory, r6i_regions, "82.14"},
    {"AWS", "r6i.metal", "84", 128, 1024, 0, nullptr, "50", Families::memory, r6i_regions, "85.12"},
    {"AWS", "r6i.32xlarge", "84", 128, 1024, 0, nullptr, "50", Families::memory, r6i_regions, "85.12"},
    {"AWS", "x2idn.32xlarge", "138.9", 128, 2048, 0, "2x1900", "100", Families::memory, x2idn_regions, "86.5"},
    {"AWS", "x2iedn.32xlarge", "277.8", 128, 4096, 0, "2x1900", "100", Families::memory, x2iedn_regions, "87.85"},
    {"AWS", "g4dn.xlarge", "5.4", 4, 16, 1, "125", "~25", Families::popular_accelerated, g4dn_regions, "31.56"},
    {"AWS", "g4dn.2xlarge", "7.8", 8, 32, 1, "225", "~25", Families::popular_accelerated, g4dn_regions, "36.17"},
    {"AWS", "g4dn.4xlarge", "12.5", 16, 64, 1, "225", "~25", Families::popular_accelerated, g4dn_regions, "50.17"},
    {"AWS", "g4dn.8xlarge", "22.6", 32, 128, 1, "900", "50", Families::popular_accelerated, g4dn_regions, "66.91"},
    {"AWS", "g4dn.12xlarge", "40.7", 48, 192, 4, "900", "50", Families::accelerated, g4dn_regions, "78.53"},
    {"AWS", "g4dn.16xlarge", "45.3", 64, 256, 1, "900", "50", Families::accelerated, g4dn_regions, "77.94"},
    {"AWS", "g4dn.metal", "81.5", 96, 384, 8, "2x900", "100", Families::accelerated, g4dn_regions, "86.2"},
    {"AWS", "g5.xlarge", "10.4", 4, 16, 1, "250", "~10", Families::popular_accelerated, g5_regions, "40.36"},
    {"AWS", "g5.2xlarge", "12.6", 8, 32, 1, "450", "~10", Families::popular_accelerated, g5_regions, "45.54"},
    {"AWS", "g5.4xlarge", "16.9", 16, 64, 1, "600", "~25", Families::popular_accelerated, g5_regions, "55.67"},
    {"AWS", "g5.8xlarge", "25.5", 32, 128, 1, "900", "25", Families::popular_accelerated, g5_regions, "65.69"},
    {"AWS", "g5.12xlarge", "59", 48, 192, 4, "3800", "40", Families::popular_accelerated, g5_regions, "80.96"},
    {"AWS", "g5.16xlarge", "42.6", 64, 256, 1, "1900", "25", Families::accelerated, g5_regions, "76.56"},
    {"AWS", "g5.24xlarge", "84.8", 96, 384, 4, "3800", "50", Families::accelerated, g5_regions, "85.27"},
    {"AWS", "g5.48xlarge", "169.6", 192, 768, 8, "2x3800", "100", Families::accelerated, g5_regions, "87.48"},
    {"AWS", "p3.2xlarge", "31.8", 8, 61, 1, nullptr, "~10", Families::accelerated, p3_regions, "72.55"},
    {"AWS", "p3.8xlarge", "127.5", 32, 244, 4, nullptr, "10", Families::accelerated, p3_regions, "85.29"},
    {"AWS", "p3.16xlarge", "255", 64, 488, 8, nullptr, "25", Families::accelerated, p3_regions, "87.75"},
    {"AWS", "p3dn.24xlarge", "325.1", 96, 768, 8, "2x900", "100", Families::accelerated, p3dn_regions, "87.7"},
    {"AWS", "p4d.24xlarge", "341.3", 96, 1152, 8, "8x1000", "400", Families::accelerated, p4d_regions, "87.92"},
    {"local", "local.container", "1", 4, 8, 0, nullptr, "10", Families::popular_general, every_region, "0.0"},
    {"AWS", "t3.small", "0.2", 2, 2, 0, nullptr, "~5", Families::popular_general, every_region, "0.0"},
    {"AWS", "t3.medium", "0.4", 2, 4, 0, nullptr, "~5", Families::popular_general, every_region, "0.0"},
    {"AWS", "t3.large", "0.8", 2, 8, 0, nullptr, "~5", Families::popular_general, every_region, "0.0"},
};

// Python reads the figure, so no C locale decides the decimal point.
py::object number_cell(const char* text) {
    // Handles the power and discount columns. The spelling decides the Python type: "25" becomes
    // the integer 25, "37.5" the float 37.5, and "0.0" stays a float because of its point. Writing
    // "25.0" for "25" in a row would thus change the cell's type. Text that Python cannot parse
    // raises ValueError.
    py::str figure(text);
    // Only the point is looked for, so a figure in exponent form without one, such as "1e3", would
    // go to int and fail.
    if (std::strchr(text, '.')) return py::float_(figure);
    return py::int_(figure);
}

// Turns the single enum value of a row into the list of Python family members. A popular type gets
// two: popular_general gives POPULAR then GENERAL_PURPOSE, while general gives GENERAL_PURPOSE
// alone. There is no default case, so a new enum value needs its own case here or its rows get an
// empty list.
py::list family_cell(Families families, py::handle family) {
    py::list out;
    switch (families) {
    // Falls through on purpose, so that a popular type is also listed under its own family; a
    // break here would leave only POPULAR.
    case Families::popular_general: out.append(family.attr("POPULAR")); [[fallthrough]];
    case Families::general: out.append(family.attr("GENERAL_PURPOSE")); break;
    case Families::memory: out.append(family.attr("MEMORY_OPTIMIZED")); break;
    // The same pattern for accelerated types: g5.xlarge gets POPULAR and ACCELERATED_COMPUTING,
    // g5.48xlarge only the latter.
    case Families::popular_accelerated: out.append(family.attr("POPULAR")); [[fallthrough]];
    case Families::accelerated: out.append(family.attr("ACCELERATED_COMPUTING")); break;
    }
    return out;
}

}  // namespace

// The rows are a namespace-scope object, filled while this file's statics are initialised. Unlike
// the tables kept in function-local statics, they may still be empty if a static initialiser in
// another file calls this.
const std::vector<InstanceRow>& instance_rows() { return rows; }

// Builds eleven cells whose position carries the meaning, so the order of the appends must stay as
// it is. The t3.micro row becomes "AWS", "t3.micro", 0.1, 2, 1, 0, None, "~5", the list of POPULAR
// and GENERAL_PURPOSE, an empty region list, and 0.0.
py::list instance_row_cells(const InstanceRow& row, py::handle family) {
    py::list regions;
    // A type without restriction yields an empty list, not a list of all regions; readers must
    // take empty to mean everywhere.
    for (const char* code : row.available_regions) regions.append(py::str(code));
    py::list cells;
    cells.append(py::str(row.cloud));
    cells.append(py::str(row.instance_type));
    cells.append(number_cell(row.power));
    // Cores, memory and GPU count are plain ints in the row, so they need no parsing and are
    // always integer cells.
    for (int figure : {row.cpu_cores, row.memory_gb, row.gpu_cores}) cells.append(py::int_(figure));
    // A null pointer must not reach py::str, so a type without a local SSD gets None. Other values
    // stay text because some, like "2x300", are not single numbers. The py::object cast gives both
    // branches of the conditional a common type.
    cells.append(row.local_ssd ? py::object(py::str(row.local_ssd)) : py::none());
    // Kept as text too, since values such as "~10" carry a sign that number_cell could not parse.
    cells.append(py::str(row.network));
    cells.append(family_cell(row.families, family));
    cells.append(regions);
    cells.append(number_cell(row.discount));
    // The outer list and both inner lists are new on each call, so changing them in Python leaves
    // the catalogue as it was.
    return cells;
}

}  // namespace hlv::cloud_model
