"""Launch parameters handed to a new worker, and a worker's launch configuration."""
import base64
import types

import pytest

from halvoracore import cloud_model, core_settings
from halvoracore.cloud_model import AdditionalParams, CloudInstanceConfig

POLICY_ERROR = "image_pull_policy must be either 'Always', 'IfNotPresent', 'Never'"


@pytest.fixture
def local_settings(monkeypatch):
    """Replaces the process's settings by plain values the test sets."""
    settings = types.SimpleNamespace(network__bypass_ssl_verification=False, cloud__google_maps_api_key="")
    monkeypatch.setattr(core_settings, "core_settings_glbl", settings)
    return settings


def test_a_process_with_default_choices_hands_nothing_on(local_settings):
    assert AdditionalParams().to_dict() == {}


@pytest.mark.parametrize(
    "env, settings, expected",
    [
        ({"HLV_LOG_LEVEL": "DEBUG"}, {}, {"HLV_LOG_LEVEL": "DEBUG"}),
        ({"HLV_LOG_LEVEL": "info"}, {}, {"HLV_LOG_LEVEL": "info"}),
        ({"HLV_MODULES_LOG_LEVEL": '{"halvora.core.sdk": "DEBUG"}'}, {},
         {"HLV_MODULES_LOG_LEVEL": '{"halvora.core.sdk": "DEBUG"}'}),
        ({}, {"network__bypass_ssl_verification": True}, {"bypass_ssl_verification": True}),
        ({}, {"cloud__google_maps_api_key": "maps-key"}, {"GOOGLE_MAPS_API_KEY": "maps-key"}),
        ({"HLV_LOG_LEVEL": "WARNING", "HLV_MODULES_LOG_LEVEL": "x"},
         {"network__bypass_ssl_verification": True, "cloud__google_maps_api_key": "k"},
         {"HLV_LOG_LEVEL": "WARNING", "HLV_MODULES_LOG_LEVEL": "x", "bypass_ssl_verification": True,
          "GOOGLE_MAPS_API_KEY": "k"}),
    ],
)
def test_construction_takes_this_process_choices(monkeypatch, local_settings, env, settings, expected):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    for name, value in settings.items():
        setattr(local_settings, name, value)
    params = AdditionalParams().to_dict()
    assert params == expected
    assert list(params) == list(expected)


@pytest.mark.parametrize(
    "level, given, expected",
    [
        ("WARNING", {"other": 1}, {"other": 1, "HLV_LOG_LEVEL": "WARNING"}),
        (None, {"HLV_LOG_LEVEL": "DEBUG"}, {"HLV_LOG_LEVEL": "DEBUG"}),
        ("WARNING", {"HLV_LOG_LEVEL": "DEBUG"}, {"HLV_LOG_LEVEL": "WARNING"}),
        (None, {"bypass_ssl_verification": False}, {"bypass_ssl_verification": False}),
        (None, {}, {}),
    ],
)
def test_a_given_dictionary_is_the_store_and_gets_the_defaults(monkeypatch, local_settings, level, given, expected):
    if level:
        monkeypatch.setenv("HLV_LOG_LEVEL", level)
    params = AdditionalParams(given)
    assert params.to_dict() is given
    assert given == expected


def test_setters_write_in_place_and_are_seen_through_earlier_dictionaries(local_settings):
    params = AdditionalParams()
    seen = params.to_dict()
    params.set("a", 1)
    params.set_image_pull_policy("IfNotPresent")
    params.set("a", 2)
    conf = {"workers": 2}
    params.set_distributed_conf_dict(conf)
    assert params.to_dict() is seen
    assert list(seen) == ["a", "image_pull_policy", "distributed_conf_dict"]
    assert seen["a"] == 2 and seen["image_pull_policy"] == "IfNotPresent"
    assert seen["distributed_conf_dict"] is conf


def test_bypass_setter_replaces_the_constructor_choice(local_settings):
    local_settings.network__bypass_ssl_verification = True
    params = AdditionalParams()
    assert params.to_dict() == {"bypass_ssl_verification": True}
    params.set_bypass_ssl_verification()
    assert params.to_dict() == {"bypass_ssl_verification": False}


@pytest.mark.parametrize("policy", ["Always", "IfNotPresent", "Never"])
def test_image_pull_policy_accepts_the_three_words(local_settings, policy):
    params = AdditionalParams()
    params.set_image_pull_policy(policy)
    assert params.to_dict() == {"image_pull_policy": policy}


@pytest.mark.parametrize("policy", ["always", "", "NEVER", None])
def test_image_pull_policy_refuses_other_texts_and_stores_nothing(local_settings, policy):
    params = AdditionalParams({"image_pull_policy": "Never"})
    with pytest.raises(AssertionError) as err:
        params.set_image_pull_policy(policy)
    assert str(err.value) == POLICY_ERROR
    assert params.to_dict() == {"image_pull_policy": "Never"}


def test_image_pull_policy_check_is_an_assertion(python_child):
    code = (
        "from halvoracore.cloud_model import AdditionalParams\n"
        "p = AdditionalParams({})\n"
        "p.set_image_pull_policy('sometimes')\n"
        "print(p.to_dict()['image_pull_policy'])\n"
    )
    assert python_child(code, "-O").stdout.strip() == "sometimes"


@pytest.mark.parametrize("script", ["#!/bin/sh\necho Grüße aus Zürich ✓\n", ""])
def test_startup_script_is_stored_as_base64_of_its_utf8(local_settings, script):
    params = AdditionalParams()
    params.set_startup_script(script)
    stored = params.to_dict()["startup_script_b64"]
    assert stored == base64.b64encode(script.encode("utf-8")).decode("ascii")
    assert base64.b64decode(stored, validate=True).decode("utf-8") == script


def test_a_startup_script_that_is_no_text_leaves_the_record_unchanged(local_settings):
    params = AdditionalParams()
    with pytest.raises(AttributeError):
        params.set_startup_script(b"echo")
    assert params.to_dict() == {}


def test_defaults_are_taken_once_at_construction(monkeypatch, local_settings):
    params = AdditionalParams()
    monkeypatch.setenv("HLV_LOG_LEVEL", "DEBUG")
    local_settings.cloud__google_maps_api_key = "later"
    assert params.to_dict() == {}


# ------------------------------------------------------------ launch configuration

def test_an_empty_configuration():
    config = CloudInstanceConfig()
    for field in ("disk_size", "launch_instance_settings", "key_pair_name", "instance_template", "name",
                  "instance_profile_name"):
        assert getattr(config, field) is None
    assert config.get_safe_instance_profile_name() == ""


def test_each_configuration_has_its_own_random_identity():
    first, second = (CloudInstanceConfig(disk_size=50, name="w") for _ in range(2))
    assert first.uuid != second.uuid
    for text in (first.uuid, second.uuid):
        assert len(text) == 36
        assert [i for i, c in enumerate(text) if c == "-"] == [8, 13, 18, 23]
        assert text[14] == "4"
        assert text == text.lower()


@pytest.mark.parametrize("profile, safe", [(None, ""), ("", ""), ("worker-role", "worker-role")])
def test_safe_instance_profile_name(profile, safe):
    assert CloudInstanceConfig(instance_profile_name=profile).get_safe_instance_profile_name() == safe


def test_the_configuration_keeps_the_objects_it_is_given():
    settings = {"a": 1}
    template = object()
    config = CloudInstanceConfig(10, settings, "key", template, "name", "role")
    settings["b"] = 2
    assert config.launch_instance_settings is settings and config.launch_instance_settings["b"] == 2
    assert config.instance_template is template
    assert (config.disk_size, config.key_pair_name, config.name, config.instance_profile_name) == (
        10, "key", "name", "role")


# ------------------------------------------------------------ inbound firewall rules

def test_the_required_inbound_rules():
    https, ssh = cloud_model.SecurityGroupRules.inbound_list
    assert str(https) == ("SecurityGroupRule : from_port : 443 , to_port: 443 , ip_protocol : tcp , "
                          "description: Secure Http 443")
    assert str(ssh) == "SecurityGroupRule : from_port : 22 , to_port: 22 , ip_protocol : tcp , description: SSH Access"


@pytest.mark.parametrize(
    "other, equal",
    [
        ((443, 443, "tcp"), True),
        ((443, 443, "tcp", "another note"), True),
        ((444, 443, "tcp"), False),
        ((443, 444, "tcp"), False),
        ((443, 443, "udp"), False),
        ((443, 443, "TCP"), False),
    ],
)
def test_rules_are_equal_by_ports_and_protocol(other, equal):
    https = cloud_model.SecurityGroupRules.inbound_list[0]
    rule = cloud_model.SecurityGroupRule(*other)
    assert (rule == https) is equal
    assert (rule != https) is not equal


@pytest.mark.parametrize("other", [None, (443, 443, "tcp"), "SecurityGroupRule", 443])
def test_a_rule_never_equals_another_type(other):
    assert cloud_model.SecurityGroupRules.inbound_list[0] != other


def test_a_rule_without_description_and_finding_wanted_rules():
    existing = [cloud_model.SecurityGroupRule(22, 22, "tcp")]
    assert str(existing[0]).endswith(" , description: None")
    found = [rule in existing for rule in cloud_model.SecurityGroupRules.inbound_list]
    assert found == [False, True]
