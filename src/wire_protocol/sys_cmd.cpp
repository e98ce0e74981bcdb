/*
 * Builds the ordered table of names and values that module.cpp turns into the attributes of
 * SysCmd. Entries whose value equals their name go through add_names; the numbers and the one
 * renamed key are appended directly, in between, which keeps them at their place in the order.
 */
#include "wire_protocol/sys_cmd.hpp"

namespace hlv::wire_protocol {

namespace {

using Rows = std::vector<std::pair<std::string, py::object>>;

// Gives each name itself as value, so ACK maps to the string "ACK". Rows are appended without a
// test for duplicates.
void add_names(Rows& rows, std::initializer_list<const char*> names) {
    for (const char* name : names) rows.emplace_back(name, py::str(name));
}

}  // namespace

Rows sys_cmd_constants() {
    Rows rows;
    rows.emplace_back("SYS_PROCESS_COUNT", py::int_(1));
    add_names(rows, {"PING_SYS", "ACK", "ERROR_MSG", "REQ_HANDLER_UUID", "CREATE_PROCESS", "NEW_PROCESS_ID",
                     "NEW_PROCESS_OS_PID", "KILL_PROCESS", "PROCESS_ID_TO_KILL", "KILL_YOURSELF", "GET_SYSTEM_STAT"});
    // Keys of the system_stat dictionary a worker reports.
    add_names(rows, {"TOTAL_MEMORY", "FREE_MEMORY", "PROCESS_MEMORY_LIST", "MAX_PROCESS_COUNT", "DISK_TOTAL",
                     "DISK_FREE", "CPU_CORES"});
    add_names(rows, {"CREATE_EXT_SVC"});
    // The worker reads the service name under this shorter key.
    rows.emplace_back("CREATE_EXT_SVC_NAME", py::str("EXT_SVC_NAME"));
    add_names(rows, {"EXT_SVC_PORT", "CREATE_EXT_SVC_DARK_MODE", "CREATE_EXT_SVC_AUTO_START_AFTER_FAILURE",
                     "CREATE_EXT_SVC_SINGLETON_PER_NODE", "CREATE_EXT_SVC_OPTIONS", "RESTART_NODE_SVC",
                     "CREATE_PLOT_SVC", "PLOT_TOKEN"});
    // This limit and the port below are Python ints, so callers can compare and calculate without
    // converting them.
    rows.emplace_back("MAX_SYS_DICT_SIZE", py::int_(10000));
    rows.emplace_back("INTERNAL_PORT_RANGE_BEGIN", py::int_(50000));
    add_names(rows, {"BC_MSG", "BC_MSG_VAL"});
    return rows;
}

}  // namespace hlv::wire_protocol
