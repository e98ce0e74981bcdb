// The fixed data of the cloud model: the instance-type catalogue rows, the AWS
// regions, the worker states, the inbound firewall rules and the texts that
// the bodies compare against.  All of it is constant and built into the
// classes at load (declarations*.cpp); the bodies read the rest from here.
#pragma once
#include "common/pch.hpp"

#include <vector>

namespace hlv::cloud_model {

namespace py = pybind11;

using Regions = std::vector<const char*>;

enum class Families { popular_general, general, memory, popular_accelerated, accelerated };

// One row of CloudInstances.instance_type_def_list.  Numbers are kept as
// written: a figure without a decimal point is stored as an integer cell.
struct InstanceRow {
    const char* cloud;
    const char* instance_type;
    const char* power;
    int cpu_cores;
    int memory_gb;
    int gpu_cores;
    const char* local_ssd;  // nullptr: no local SSD
    const char* network;
    Families families;
    const Regions& available_regions;  // empty: every region
    const char* discount;
};

const std::vector<InstanceRow>& instance_rows();

// The cells of one row as a new Python list; `family` is CloudInstanceFamily.
py::list instance_row_cells(const InstanceRow& row, py::handle family);

struct AwsRegionRow {
    const char* name;
    const char* long_name;
    const char* short_name;
};

// The regions CloudRegions.get_aws_regions builds, in its order.
const std::vector<AwsRegionRow>& aws_region_rows();

struct NodeStateRow {
    const char* member;
    const char* title;
    const char* display_title;
    const char* aws_state;  // nullptr: no such state
    const char* k8s_state;  // nullptr: no such state
};

const std::vector<NodeStateRow>& node_state_rows();

struct InboundRule {
    int from_port;
    int to_port;
    const char* ip_protocol;
    const char* description;
};

// SecurityGroupRules.inbound_list, in order.
const std::vector<InboundRule>& inbound_rules();

// The dns_address prefixes of a worker reached on a local or private address:
// plain text prefixes, not address blocks.
const std::vector<const char*>& private_address_prefixes();

// Where a local worker container finds its instance type and its region.
inline constexpr const char* local_container_cloud = "local";
inline constexpr const char* local_container_instance_type = "local.container";
inline constexpr const char* local_container_region_name = "container";

inline constexpr const char* free_tier_message = "Child node class must implement free tier logic";

// Machine-image names: "HALVORA_AI_<CPU|GPU>_v_<version>_min_app_v_<version>_rec_app_v_<version>";
// each version is one group with a nested group for its last ".digits" part,
// so the processor type and the three versions sit at groups 0, 1, 3 and 5
// (the InstanceTemplate.NAME_GROUP_*_INDEX constants).
inline constexpr const char* image_name_pattern =
    R"(HALVORA_AI_(CPU|GPU)_v_(\d+(\.\d+)+)_min_app_v_(\d+(\.\d+)+)_rec_app_v_(\d+(\.\d+)+))";
// The creation time stamp in the second word of an image name.
inline constexpr const char* image_date_pattern = R"((\d+-\d+-\d+_\d+_\d+_\d+))";
inline constexpr const char* image_date_format = "%Y-%m-%d_%H_%M_%S";

}  // namespace hlv::cloud_model
