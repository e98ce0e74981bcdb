import pytest

from halvoracore.config_types import ConfType, HLVEnvironment


def test_members_and_values():
    assert [(m.name, m.value) for m in ConfType] == [("APP", 0), ("CORE", 1), ("NODE", 2)]
    assert [(m.name, m.value) for m in HLVEnvironment] == [("APP", 0), ("NODE", 1)]


@pytest.mark.parametrize("member, lower", [
    (ConfType.APP, "app"), (ConfType.CORE, "core"), (ConfType.NODE, "node"),
    (HLVEnvironment.APP, "app"), (HLVEnvironment.NODE, "node"),
])
def test_name_to_lower(member, lower):
    assert member.name_to_lower() == lower


@pytest.mark.parametrize("env, kinds", [
    (HLVEnvironment.APP, [ConfType.APP, ConfType.CORE]),
    (HLVEnvironment.NODE, [ConfType.NODE, ConfType.CORE]),
])
def test_supported_conf_types_is_a_new_list_each_time(env, kinds):
    first = env.supported_conf_types()
    assert first == kinds
    first.clear()
    assert env.supported_conf_types() == kinds


def test_supported_conf_types_of_an_unknown_value():
    with pytest.raises(EnvironmentError) as err:
        HLVEnvironment.supported_conf_types(ConfType.CORE)
    assert str(err.value) == "Environment : CORE is not known"
