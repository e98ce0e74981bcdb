"""SysCmd: the worker's system command names, statistic keys and numbers."""
from halvoracore.wire_protocol import SysCmd

DECLARED = [
    ("SYS_PROCESS_COUNT", 1),
    ("PING_SYS", "PING_SYS"), ("ACK", "ACK"), ("ERROR_MSG", "ERROR_MSG"),
    ("REQ_HANDLER_UUID", "REQ_HANDLER_UUID"), ("CREATE_PROCESS", "CREATE_PROCESS"),
    ("NEW_PROCESS_ID", "NEW_PROCESS_ID"), ("NEW_PROCESS_OS_PID", "NEW_PROCESS_OS_PID"),
    ("KILL_PROCESS", "KILL_PROCESS"), ("PROCESS_ID_TO_KILL", "PROCESS_ID_TO_KILL"),
    ("KILL_YOURSELF", "KILL_YOURSELF"), ("GET_SYSTEM_STAT", "GET_SYSTEM_STAT"),
    ("TOTAL_MEMORY", "TOTAL_MEMORY"), ("FREE_MEMORY", "FREE_MEMORY"),
    ("PROCESS_MEMORY_LIST", "PROCESS_MEMORY_LIST"), ("MAX_PROCESS_COUNT", "MAX_PROCESS_COUNT"),
    ("DISK_TOTAL", "DISK_TOTAL"), ("DISK_FREE", "DISK_FREE"), ("CPU_CORES", "CPU_CORES"),
    ("CREATE_EXT_SVC", "CREATE_EXT_SVC"), ("CREATE_EXT_SVC_NAME", "EXT_SVC_NAME"),
    ("EXT_SVC_PORT", "EXT_SVC_PORT"), ("CREATE_EXT_SVC_DARK_MODE", "CREATE_EXT_SVC_DARK_MODE"),
    ("CREATE_EXT_SVC_AUTO_START_AFTER_FAILURE", "CREATE_EXT_SVC_AUTO_START_AFTER_FAILURE"),
    ("CREATE_EXT_SVC_SINGLETON_PER_NODE", "CREATE_EXT_SVC_SINGLETON_PER_NODE"),
    ("CREATE_EXT_SVC_OPTIONS", "CREATE_EXT_SVC_OPTIONS"), ("RESTART_NODE_SVC", "RESTART_NODE_SVC"),
    ("CREATE_PLOT_SVC", "CREATE_PLOT_SVC"), ("PLOT_TOKEN", "PLOT_TOKEN"),
    ("MAX_SYS_DICT_SIZE", 10000), ("INTERNAL_PORT_RANGE_BEGIN", 50000),
    ("BC_MSG", "BC_MSG"), ("BC_MSG_VAL", "BC_MSG_VAL"),
]


def test_constants_in_declaration_order_with_their_values_and_types():
    declared = [(k, v) for k, v in vars(SysCmd).items() if not k.startswith("__")]
    assert declared == DECLARED
    assert [type(v) for _, v in declared] == [type(v) for _, v in DECLARED]


def test_is_a_plain_class_of_the_module():
    assert SysCmd.__module__ == "halvoracore.wire_protocol" and SysCmd.__bases__ == (object,)
    assert SysCmd.FREE_MEMORY == "FREE_MEMORY"
