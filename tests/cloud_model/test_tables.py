"""The fixed tables the model holds from load: census tests over the rows, so a
slip in one cell shows as a wrong tally or a wrong type."""
import pytest


@pytest.fixture(scope="module")
def rows(cm):
    return cm.CloudInstances.instance_type_def_list


@pytest.fixture(scope="module")
def records(cm):
    return cm.CloudInstances.instance_type_list


def test_rows_are_69_independent_lists_of_eleven_cells(rows):
    assert len(rows) == 69 and {len(r) for r in rows} == {11}
    assert len({r[1] for r in rows}) == 69
    assert [r[1] for r in (rows[0], rows[65], rows[68])] == ["t3.micro", "local.container", "t3.large"]
    lists = [id(r[k]) for r in rows for k in (8, 9)]
    assert len(set(lists)) == len(lists)


def test_cells_keep_the_number_kind_as_written(rows):
    by_name = {r[1]: r for r in rows}
    assert type(by_name["m5.large"][2]) is int and type(by_name["m5.xlarge"][10]) is int
    assert type(by_name["t3.micro"][2]) is float and by_name["t3.micro"][10] == 0.0
    assert {type(r[k]) for r in rows for k in (3, 4, 5)} == {int}
    int_power = {r[1] for r in rows if type(r[2]) is int}
    assert len(int_power) == 19 + 9 and {"m5dn.12xlarge", "g5.12xlarge", "p3.16xlarge", "local.container"} <= int_power
    assert [i + 1 for i, r in enumerate(rows) if type(r[10]) is int] == [3, 12]


def test_records_carry_floats_and_the_same_list_cells(rows, records):
    for row, rec in zip(rows, records):
        assert (rec.cloud, rec.instance_type) == (row[0], row[1])
        assert all(type(getattr(rec, f)) is float for f in ("power", "cpu_cores", "memory_gb", "gpu_cores", "discount"))
        assert rec.instance_family_list is row[8] and rec.available_regions is row[9]
    assert [r.instance_type for r in records if r.development_instance] == \
        ["local.container", "t3.small", "t3.medium", "t3.large"]


def test_families_and_regions(cm, rows):
    F = cm.CloudInstanceFamily
    popular = [i + 1 for i, r in enumerate(rows) if F.POPULAR in r[8]]
    assert popular == [1, 2, 11, 30, 31, 32, 33, 34, 46, 47, 48, 49, 53, 54, 55, 56, 57, 66, 67, 68, 69]
    assert all(r[8][0] is F.POPULAR and len(r[8]) == 2 for r in rows if F.POPULAR in r[8])
    assert all(type(f) is F for r in rows for f in r[8])
    everywhere = [i + 1 for i, r in enumerate(rows) if not r[9]]
    assert everywhere == list(range(1, 11)) + list(range(21, 30)) + [66, 67, 68, 69]
    assert [r[1] for r in rows if "af-south-1" in r[9]] == ["r5dn.24xlarge", "r5dn.metal"]
    assert {len(r[9]) for r in rows[52:60]} == {9} and rows[52][9].count("us-west-2") == 2
    assert rows[63][9] == ["us-east-1", "us-west-2", "ap-northeast-1"]
    assert max(r[10] for r in rows) == 87.92 and rows[64][1] == "p4d.24xlarge"


@pytest.mark.parametrize("member, title, display, aws, k8s", [
    ("UNKNOWN", "Unknown", "Unknown", "Unknown", "UNKNOWN"),
    ("STARTING", "Starting", "Starting", "Starting", None),
    ("SHUTTING_DOWN", "Shutting-down", "Shutting Down", "Shutting-down", "TERMINATING"),
    ("TERMINATED", "Terminated", "Terminated", "Terminated", None),
    ("CAPACITY_NOT_AVAILABLE", "Provisioning", "Provisioning", None, "CAPACITY_NOT_AVAILABLE"),
    ("FAILED", "Failed", "Failed", None, "FAILED"),
])
def test_node_states_carry_their_four_texts(cm, member, title, display, aws, k8s):
    state = getattr(cm.NodeState, member)
    assert state == title and state.value == title and cm.NodeState(title) is state
    assert (state.display_title, state.aws_state, state.k8s_state) == (display, aws, k8s)


def test_node_states_in_order_and_counts(cm):
    states = list(cm.NodeState)
    assert [s.name for s in states][:2] == ["UNKNOWN", "PENDING"] and len(states) == 10
    assert sum(s.aws_state is not None for s in states) == 8
    assert sum(s.k8s_state is not None for s in states) == 6


def test_inbound_rules(cm):
    rules = cm.SecurityGroupRules.inbound_list
    assert [vars(r) for r in rules] == [
        {"from_port": 443, "to_port": 443, "ip_protocol": "tcp", "description": "Secure Http 443"},
        {"from_port": 22, "to_port": 22, "ip_protocol": "tcp", "description": "SSH Access"},
    ]
    assert cm.SecurityGroupRules.__annotations__ == {"inbound_list": "List[SecurityGroupRule]"}
    assert cm.SecurityGroupRule(1, 2, "udp").description is None


@pytest.mark.parametrize("enum, members", [
    ("CloudInstanceFamily", {"POPULAR": "Popular", "GENERAL_PURPOSE": "General Purpose",
                             "MEMORY_OPTIMIZED": "Memory Optimized", "ACCELERATED_COMPUTING": "Accelerated Computing"}),
    ("InstanceTemplatePayType", {"MP_PAYG": "MP_PAYG", "MP_BYOL": "MP_BYOL", "DEV": "DEV"}),
    ("MPSubscriptionType", {"CPU_PAYG": "CPU_PAYG", "GPU_PAYG": "GPU_PAYG", "CPU_BYOL": "CPU_BYOL",
                            "GPU_BYOL": "GPU_BYOL"}),
])
def test_text_enums(cm, enum, members):
    cls = getattr(cm, enum)
    assert {m.name: m.value for m in cls} == members and list(members) == [m.name for m in cls]
    assert all(isinstance(m, str) and m == v for m, v in zip(cls, members.values()))
    with pytest.raises(ValueError):
        cls(next(iter(members)).lower())


def test_image_name_constants(cm):
    T = cm.InstanceTemplate
    assert T.DATE_FORMAT == "%Y-%m-%d_%H_%M_%S" and T.__annotations__ == {"DATE_FORMAT": "str"}
    assert (T.NAME_GROUP_PROCESSOR_TYPE_INDEX, T.NAME_GROUP_VERSION_INDEX, T.NAME_GROUP_MIN_APP_VERSION_INDEX,
            T.NAME_GROUP_REC_APP_VERSION_INDEX) == (0, 1, 3, 5)
