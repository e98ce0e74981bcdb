import configparser
import os
import random
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

from halvoracore import core_settings
from tests.conftest import REPO

MINIMAL_DEFAULT = "[cloud]\nupload_chunk_mb = 10\n"
MUST_BE_POSITIVE = (lambda v: v > 0, "Must be > 0")
AT_MOST_1000 = (lambda v: v <= 1000, "Must be <= 1000")


def upload(conf, *validators, key_type=int):
    return conf._get("cloud", "upload_chunk_mb", key_type, *validators)


# (user file, default file, read, expected result or error, (level, message) or None, file changed)
GET_CASES = {
    "missing key repaired from default": (
        "[cloud]\n", MINIMAL_DEFAULT, upload, 10,
        ("DEBUG", "[cloud][upload_chunk_mb] was not found in core.conf file, using default value = 10"), True),
    "missing section repaired from default": (
        "[other]\nx = 1\n", MINIMAL_DEFAULT, upload, 10,
        ("DEBUG", "[cloud][upload_chunk_mb] was not found in core.conf file, using default value = 10"), True),
    "missing in both files": (
        "[cloud]\n", MINIMAL_DEFAULT, lambda c: c._get("cloud", "nokey"), KeyError,
        ("DEBUG", "Could not find default value for [cloud][nokey]"), False),
    "not convertible": (
        "[cloud]\nupload_chunk_mb = abc\n", MINIMAL_DEFAULT, upload, 10,
        ("WARNING", "Configuration error occurred while reading [cloud] upload_chunk_mb = abc from core.conf. "
                    "Type needs to be int. \nUsing default value 10. \nError msg: invalid literal for int() "
                    "with base 10: 'abc'"), False),
    "unsupported type": (
        "[cloud]\nupload_chunk_mb = 5\n", MINIMAL_DEFAULT, lambda c: upload(c, key_type=list), SystemError,
        ("WARNING", "Configuration error occurred while reading [cloud] upload_chunk_mb = 5 from core.conf. "
                    "Type needs to be list. \nUsing default value 10. \nError msg: Unsupported key_type: list"),
        False),
    "fails a validator": (
        "[cloud]\nupload_chunk_mb = 0\n", MINIMAL_DEFAULT, lambda c: upload(c, MUST_BE_POSITIVE, AT_MOST_1000), 10,
        ("WARNING", "[cloud] upload_chunk_mb value 0 is not valid. Must be > 0"), True),
    "fails the second validator only": (
        "[cloud]\nupload_chunk_mb = 1001\n", MINIMAL_DEFAULT, lambda c: upload(c, MUST_BE_POSITIVE, AT_MOST_1000),
        10, ("WARNING", "[cloud] upload_chunk_mb value 1001 is not valid. Must be <= 1000"), True),
    "default fails the validator too": (
        "[cloud]\nupload_chunk_mb = 0\n", "[cloud]\nupload_chunk_mb = -1\n",
        lambda c: upload(c, MUST_BE_POSITIVE), AssertionError, None, False),
    "malformed substitution": (
        "[cloud]\nupload_chunk_mb = 5%\n", MINIMAL_DEFAULT, upload, configparser.InterpolationSyntaxError,
        ("DEBUG", "[cloud][upload_chunk_mb] could not be read"), False),
}


@pytest.mark.parametrize("user, default, call, expected, logged, changed", GET_CASES.values(), ids=GET_CASES.keys())
def test_get_failure_behaviours(make_conf, user_file, caplog_core, user, default, call, expected, logged, changed):
    conf = make_conf(user=user, default=default)
    before = user_file.read_text()
    if isinstance(expected, type) and issubclass(expected, Exception):
        with pytest.raises(expected):
            call(conf)
    else:
        assert call(conf) == expected
    records = [(r.levelname, r.getMessage()) for r in caplog_core.records]
    if logged is None:
        assert records == []
    else:
        assert logged in records
    assert (user_file.read_text() != before) is changed


def test_conversion_repair_stays_in_memory_until_next_save(make_conf, user_file):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = abc\n", default=MINIMAL_DEFAULT)
    assert upload(conf) == 10
    assert conf.config["cloud"]["upload_chunk_mb"] == "10"
    assert "abc" in user_file.read_text()
    conf._save()
    assert "upload_chunk_mb = 10" in user_file.read_text()


def test_failed_validation_raised_on_request(make_conf, user_file):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 0\n", default=MINIMAL_DEFAULT)
    conf.raise_validation_error = True
    with pytest.raises(ValueError) as caught:
        upload(conf, MUST_BE_POSITIVE, AT_MOST_1000)
    assert caught.value.args == ("Must be > 0",)
    assert conf.raise_validation_error is False
    assert conf.validation_error == "Must be > 0"
    assert conf.config["cloud"]["upload_chunk_mb"] == "10"
    assert "upload_chunk_mb = 0" in user_file.read_text()


def test_default_failing_validation_changes_nothing(make_conf):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 0\n", default="[cloud]\nupload_chunk_mb = -1\n")
    with pytest.raises(AssertionError, match="^Default configuration value fails validation: "
                                             r"\[cloud\] upload_chunk_mb value 0 is not valid. Must be > 0. \n"
                                             "Please re-install Halvora AI"):
        upload(conf, MUST_BE_POSITIVE)
    assert conf.config["cloud"]["upload_chunk_mb"] == "0"
    assert conf.validation_error == ""


@pytest.mark.parametrize("value, key_type, expected", [
    (" True ", bool, True), ("TRUE", bool, True), ("yes", bool, False), ("1", bool, False), ("", bool, False),
    (True, bool, True), (False, bool, False), (" -5 ", int, -5), ("+7", int, 7), (5, int, 5),
    ("12", float, 12.0), ("1e-5", float, 1e-5), ("text", str, "text"),
])
def test_convert_key_value(value, key_type, expected):
    result = core_settings.ConfBase._convert_key_value(value, key_type)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("value, key_type", [("abc", int), ("2.5", int), ("x", float)])
def test_convert_key_value_refuses(value, key_type):
    with pytest.raises(ValueError):
        core_settings.ConfBase._convert_key_value(value, key_type)


def test_get_list_stops_at_first_missing_index():
    section = {"item_0": " a ", "item_1": "", "item_3": "c"}
    assert core_settings.ConfBase._get_list(section, "item_{}") == [" a ", ""]


def test_held_save_lock_times_out_and_leaves_file(make_conf, user_file):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 5\n")
    conf.config["cloud"]["upload_chunk_mb"] = "6"
    before = user_file.read_bytes()
    assert conf.write_lock.acquire()
    try:
        started = time.monotonic()
        with pytest.raises(TimeoutError) as caught:
            conf._save()
        assert 2.5 < time.monotonic() - started < 10
        assert caught.value.args == ()
    finally:
        conf.write_lock.release()
    assert user_file.read_bytes() == before


@pytest.mark.parametrize("failing", ["fdopen", "replace"])
def test_interrupted_save_keeps_old_file_whole(make_conf, user_file, caplog_core, monkeypatch, failing):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 5\n")
    before = user_file.read_bytes()

    def broken(*args):
        raise OSError("disk gone")

    with monkeypatch.context() as patch:
        patch.setattr(os, failing, broken)
        conf._save_value("cloud", "upload_chunk_mb", 7)
    assert user_file.read_bytes() == before
    assert sorted(p.name for p in user_file.parent.iterdir()) == ["core.conf"]
    assert ("WARNING", "Could not save to core config file. Setting will not be preserved") in [
        (r.levelname, r.getMessage()) for r in caplog_core.records]
    assert conf.config["cloud"]["upload_chunk_mb"] == "7"
    conf._save()
    assert "upload_chunk_mb = 7" in user_file.read_text()


def test_save_while_other_threads_change_the_document(make_conf, user_file):
    conf = make_conf(user="[cloud]\nupload_chunk_mb = 5\n")
    stop = threading.Event()

    def churn():
        i = 0
        while not stop.is_set():
            conf._save_section_list("cloud_config_", [{"n": str(i)}] * (i % 5))
            i += 1

    worker = threading.Thread(target=churn)
    worker.start()
    try:
        for _ in range(30):
            conf._save()
    finally:
        stop.set()
        worker.join()
    configparser.ConfigParser().read_string(user_file.read_text())


def test_first_save_creates_folder_from_packaged_copy(make_conf, user_file, home, monkeypatch):
    conf = make_conf()
    assert not (home / ".halvora").exists()
    hidden = []
    monkeypatch.setattr(core_settings.OSHelper, "is_windows", staticmethod(lambda: True))
    monkeypatch.setattr(core_settings.OSHelper, "make_windows_file_hidden", staticmethod(hidden.append))
    conf._save_value("container", "engine", "podman")
    assert hidden == [str(home / ".halvora")]
    assert "engine = podman" in user_file.read_text()


def test_create_config_dir_leaves_existing_folder(make_conf, user_file):
    conf = make_conf()
    user_file.parent.mkdir()
    conf.create_config_dir()
    assert not user_file.exists()
    conf._save()
    assert user_file.read_text().startswith("[cloud]\n")


def test_paths_follow_home(make_conf, home):
    conf = make_conf()
    assert conf.get_config_dir() == os.path.join(str(home), ".halvora")
    assert conf.get_config_file_path() == os.path.join(str(home), ".halvora", "core.conf")
    assert conf.log_path == os.path.join(str(home), ".halvora", "logs", "halvora.log")
    assert conf.get_conf_file_name() == "core.conf"


@pytest.mark.parametrize("name", ["get_instances_dir", "get_key_pairs_dir"])
def test_retired_folders(make_conf, name):
    with pytest.raises(NotImplementedError, match="^Halvora AI is sunsetting AWS AMI workers. Please use Kubernetes$"):
        getattr(make_conf(), name)()


def test_file_form_round_trip(make_conf, user_file):
    conf = make_conf(user="[extra]\nMixed_Case = 50%% off\nlines = one\n  two\n")
    assert conf._get("extra", "mixed_case") == "50% off"
    assert conf._get("extra", "lines") == "one\ntwo"
    with pytest.raises(ValueError):
        conf._save_value("extra", "bad", "5%")
    conf._save()
    text = user_file.read_text()
    assert "mixed_case = 50%% off\n" in text and "lines = one\n\ttwo\n" in text
    assert make_conf()._get("extra", "mixed_case") == "50% off"


def test_missing_packaged_default(tmp_path, home):
    missing = tmp_path / "nowhere"

    class Conf(core_settings.CoreConf):
        def get_default_config_dir(self):
            return str(missing)

    with pytest.raises(FileNotFoundError) as caught:
        Conf()
    assert str(caught.value) == f"Configuration file {missing / 'core.conf'} cannot be found."
    assert list(home.iterdir()) == []


@pytest.mark.parametrize("overrides", [(), ("get_conf_file_name",), ("get_default_config_dir",)])
def test_abstract_store(overrides):
    cls = type("Partial", (core_settings.ConfBase,), {name: lambda self: "x" for name in overrides})
    with pytest.raises(TypeError, match="abstract"):
        cls()


def test_rejected_user_file(make_conf):
    with pytest.raises(configparser.DuplicateSectionError):
        make_conf(user="[a]\nx = 1\n[a]\ny = 2\n")


def test_a_settings_file_that_cannot_be_opened_is_never_written_over(make_conf, user_file, caplog_core, unreadable):
    import builtins

    user_file.parent.mkdir()
    user_file.write_text("[cloud]\nupload_chunk_mb = 5\nlatest_node_number = 7\n")
    unreadable(user_file, builtins, "open")
    conf = make_conf()
    assert upload(conf) == 10 and conf.cloud__latest_node_number == 0
    conf.cloud__latest_node_number = 9
    [record] = [r for r in caplog_core.records if r.levelname == "WARNING"]
    assert record.getMessage() == "Could not save to core config file. Setting will not be preserved"
    assert str(record.exc_info[1]) == (
        f"The settings file {user_file} could not be read when the settings were loaded (PermissionError), so no "
        "save writes over it. Make it readable by this user, then start again.")
    user_file.chmod(0o600)
    assert user_file.read_text() == "[cloud]\nupload_chunk_mb = 5\nlatest_node_number = 7\n"


def test_username_falls_back(make_conf, caplog_core, monkeypatch):
    import getpass

    def broken():
        raise OSError("no user")

    monkeypatch.setattr(getpass, "getuser", broken)
    assert make_conf().current_username == "halvora_ai"
    errors = [r for r in caplog_core.records if r.getMessage() == "Could not run getpass"]
    assert len(errors) == 1 and errors[0].exc_info is not None


LOAD_CHECK = r"""
import os
os.chdir("/")
from halvoracore import core_settings as cs
conf = cs.core_settings_glbl
assert conf.get_default_config_dir() == os.path.dirname(cs.__file__)
print(conf.config["container"]["engine"], conf.config.has_section("cloud"))
"""


def test_loading_writes_nothing(python_child, tmp_path):
    home = tmp_path / "fresh"
    home.mkdir()
    proc = python_child(LOAD_CHECK, home=home, env={"HLV_DISABLE_FILE_LOGGING": "true"})
    assert proc.stdout.split() == ["docker", "True"]
    assert list(home.iterdir()) == []


def test_loading_reads_user_file_without_changing_it(python_child, tmp_path):
    home = tmp_path / "user"
    (home / ".halvora").mkdir(parents=True)
    settings = home / ".halvora" / "core.conf"
    settings.write_text("[container]\nengine = podman\n")
    proc = python_child(LOAD_CHECK, home=home, env={"HLV_DISABLE_FILE_LOGGING": "true"})
    assert proc.stdout.split() == ["podman", "False"]
    assert settings.read_text() == "[container]\nengine = podman\n"
    assert sorted(p.name for p in (home / ".halvora").iterdir()) == ["core.conf"]


SAVING_A_LARGE_FILE = r"""
from halvoracore import core_settings
conf = core_settings.CoreConf()
conf._save_value("big", "blob", "x" * 20_000_000)
print("saving", flush=True)
while True:
    conf._save()
"""


def test_temporaries_of_killed_saves_are_owner_only_and_go_with_the_next_save(make_conf, user_file, home):
    env = {**os.environ, "HOME": str(home), "PYTHONPATH": str(REPO), "HLV_DISABLE_FILE_LOGGING": "true"}
    rng = random.Random(3)
    for _ in range(4):
        child = subprocess.Popen([sys.executable, "-c", SAVING_A_LARGE_FILE], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            started = any(line == "saving\n" for line in child.stdout)
            # Killed while a temporary is being written.
            deadline = time.monotonic() + 60
            while not list(user_file.parent.glob("core.conf.tmp.*")) and time.monotonic() < deadline:
                time.sleep(0.001)
            time.sleep(rng.uniform(0, 0.01))
        finally:
            child.send_signal(signal.SIGKILL)
            _, err = child.communicate(timeout=60)
        assert started, err
        left = [p for p in user_file.parent.iterdir() if p.name != "core.conf"]
        assert all(p.name.startswith("core.conf.tmp.") and stat.S_IMODE(p.stat().st_mode) == 0o600 for p in left)
        assert len(make_conf().config["big"]["blob"]) == 20_000_000
    assert left
    make_conf()._save()
    assert [p.name for p in user_file.parent.iterdir()] == ["core.conf"]
