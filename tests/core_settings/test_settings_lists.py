import configparser
import types

import pytest

from halvoracore import core_settings
from halvoracore.conn_config_model import DefinedConnectionConfiguration, DefinedConnectionConfigurations
from halvoracore.console_records import K8sConfig

ACCOUNTS = "[cloud]\ndefault_config = 0\n"


def sections(path):
    parser = configparser.ConfigParser()
    parser.read(path)
    return parser.sections()


def region(host, email, token="tok"):
    conf = K8sConfig(host_url=f"https://{host}", email=email, refresh_token=token)
    conf.set_password(f"pw-{host}-{token}")
    return conf


def test_numbered_sections_read_in_file_order_and_renumbered(make_conf, user_file):
    conf = make_conf(user=ACCOUNTS + "[cloud_config_0]\nprofile = a\n[other]\nx = 1\n"
                                     "[cloud_config_2]\nprofile = b\n[cloud_config_x]\nprofile = c\n")
    assert [e["profile"] for e in conf.cloud_config_list] == ["a", "b", "c"]
    conf.cloud_config_list = [{"profile": "b"}, {"Region": "eu", "count": 5}]
    assert sections(user_file) == ["cloud", "other", "cloud_config_0", "cloud_config_1"]
    assert conf.cloud_config_list == [{"profile": "b"}, {"region": "eu", "count": "5"}]
    conf.cloud_config_list = []
    assert sections(user_file) == ["cloud", "other"]


def test_default_account_found_by_section_name(make_conf):
    conf = make_conf(user=ACCOUNTS + "[cloud_config_1]\nprofile = one\n[cloud_config_0]\nprofile = zero\n")
    assert conf.cloud_default_config == {"profile": "zero"}


@pytest.mark.parametrize("user, default", [
    ("[cloud]\ndefault_config = -1\n[cloud_config_-1]\np = x\n", "[cloud]\ndefault_config = 0\n"),
    ("[cloud]\ndefault_config = 5\n[cloud_config_0]\np = x\n", "[cloud]\ndefault_config = 0\n"),
    ("[cloud]\n[cloud_config_0]\np = x\n", "[cloud]\n"),
], ids=["negative", "no such section", "unreadable index"])
def test_no_default_account(make_conf, user, default):
    assert make_conf(user=user, default=default).cloud_default_config is None


def test_add_as_default_on_empty_list(make_conf, user_file):
    conf = make_conf()
    conf.add_cloud_config_as_default({"profile": "p"})
    assert conf.cloud__default_config_index == 0
    assert conf.cloud_default_config == {"profile": "p"}
    assert "cloud_config_0" in sections(user_file)


def test_default_index_setter(make_conf, user_file, caplog_core):
    conf = make_conf(user=ACCOUNTS)
    before = user_file.read_text()
    conf.cloud__default_config_index = 0
    assert user_file.read_text() == before
    conf.cloud__default_config_index = "x"
    assert conf.cloud__default_config_index == 0
    assert any(r.getMessage().startswith("Configuration error occurred while reading [cloud] default_config = x")
               for r in caplog_core.records)
    conf2 = make_conf(user="[cloud]\n", default="[cloud]\n")
    with pytest.raises(KeyError):
        conf2.cloud__default_config_index = 1


def test_regions_saved_once_each_last_login_kept(make_conf, user_file, caplog_core):
    conf = make_conf()
    a, b, a2 = region("a.example", "u@x"), region("b.example", "u@x"), region("a.example", "u@x", token="new")
    conf.save_k8s_config_list([a, b, a2])
    stored = conf.get_k8s_config_list()
    assert [(r.host_dns, r.refresh_token) for r in stored] == [("a.example", "new"), ("b.example", "tok")]
    assert stored[0].password_in_plain_text == "pw-a.example-new"
    assert conf.k8s__default_region_key == b.key
    infos = [r for r in caplog_core.records
             if r.getMessage() == "While saving region info, some regions appeared multiple times. Saved the last one."]
    assert len(infos) == 1
    conf.save_k8s_config_list([])
    assert conf.get_k8s_config_list() == []
    assert conf.k8s__default_region_key == b.key


def test_credentials_of_entries_live_in_the_store(make_conf, user_file, keyring_double):
    conf = make_conf()
    conf.cloud_config_list = [{"profile": "p", "secret_key": "S3CR3T"}]
    conf.save_k8s_config_list([region("a.example", "u@x", token="REFRESH")])
    text = user_file.read_text()
    assert "S3CR3T" not in text and "REFRESH" not in text and "pw-a.example" not in text
    assert conf.cloud_default_config == {"profile": "p", "secret_key": "S3CR3T"}
    fresh = make_conf()
    assert fresh.cloud_config_list == [{"profile": "p", "secret_key": "S3CR3T"}]
    assert fresh.get_k8s_config_list()[0].refresh_token == "REFRESH"
    fresh.cloud_config_list = []
    assert "S3CR3T" not in keyring_double.values()


def test_clear_secret_of_an_older_file_is_read_then_moved(make_conf, user_file, keyring_double):
    conf = make_conf(user=ACCOUNTS + "[cloud_config_0]\nprofile = p\nsecret_key = OLD\n")
    assert conf.cloud_config_list == [{"profile": "p", "secret_key": "OLD"}]
    conf.cloud_config_list = conf.cloud_config_list
    assert "OLD" not in user_file.read_text()
    assert "OLD" in keyring_double.values()


@pytest.mark.parametrize("bad_entry", [{"v": None}, {"v": "50%"}, {"Key": "a", "key": "b"},
                                       [("profile", "pairs")], "not a mapping"])
def test_unstorable_entry_leaves_list_unchanged(make_conf, bad_entry):
    conf = make_conf(user=ACCOUNTS + "[cloud_config_0]\nprofile = kept\n")
    with pytest.raises((TypeError, ValueError, AttributeError, configparser.Error)):
        conf.cloud_config_list = [{"profile": "new"}, bad_entry]
    assert conf.cloud_config_list == [{"profile": "kept"}]


def test_section_list_refuses_non_list(make_conf):
    conf = make_conf()
    with pytest.raises(AssertionError):
        conf._save_section_list("cloud_config_", ({"a": "b"},))


@pytest.mark.parametrize("mapping", [dict, types.MappingProxyType])
def test_typed_entry_keys(make_conf, caplog_core, mapping):
    conf = make_conf(user="[item_0]\nn = 5\n[item_1]\nn = x\n")
    assert conf._get_section_list("item_", mapping({"n": int})) == [{"n": 5}, {"n": "x"}]
    assert any(r.getMessage() == "Unable to convert x to type :int" for r in caplog_core.records)


def test_saved_connections(make_conf, user_file):
    conf = make_conf(user="[cloud]\n")
    assert conf.saved_conn_confs.saved_conn_conf_list == []
    holder = conf.saved_conn_confs
    holder.saved_conn_conf_list.append(DefinedConnectionConfiguration(uuid="u1", cloud="AWS", region_name="r"))
    conf.saved_conn_confs = holder
    assert "connections" in sections(user_file)
    assert [c.uuid for c in make_conf().saved_conn_confs.saved_conn_conf_list] == ["u1"]


def test_unreadable_saved_connections(make_conf):
    conf = make_conf(user="[connections]\ndata = !!not base64!!\n")
    for _ in range(2):
        with pytest.raises(OSError, match="^Could not read defined connections$") as caught:
            conf.saved_conn_confs
        assert caught.value.__cause__ is not None
    conf.saved_conn_confs = DefinedConnectionConfigurations(saved_conn_conf_list=[])
    assert conf.saved_conn_confs.saved_conn_conf_list == []


def test_latest_node_number_starts_at_zero(make_conf, user_file):
    conf = make_conf(default="[k8s]\n")
    assert conf.cloud__latest_node_number == 0
    assert conf.config["cloud"]["latest_node_number"] == "0"
    conf.increment_cloud_latest_node_number()
    assert "latest_node_number = 1" in user_file.read_text()


def test_save_value_adds_section(make_conf, user_file):
    conf = make_conf()
    conf._save_value("brand_new", "flag", True)
    assert "[brand_new]\nflag = True\n" in user_file.read_text()


def test_module_level_names():
    assert core_settings.CORE_SETTINGS == "core.conf"
    assert isinstance(core_settings.core_settings_glbl, core_settings.CoreConf)
    assert core_settings.ConfBase.logger.name == "halvora.core"
