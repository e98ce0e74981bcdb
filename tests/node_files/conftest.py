"""Worker files over a temporary instances directory, and a recorder of the Windows tools."""
import subprocess
import sys
import types

import pytest

from halvoracore import core_settings, util
from halvoracore.node_files import InstanceFilesManager
from tests.fakes.core_settings_keyring import MemoryKeyring


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    """A fresh HOME with the user's "core.conf" left to the test, and no real credential store."""
    path = tmp_path / "home"
    (path / ".halvora").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(path))
    monkeypatch.setitem(sys.modules, "keyring", MemoryKeyring())
    return path


@pytest.fixture
def instances(tmp_path, monkeypatch):
    """Settings that name an instances directory (the shipped ones refuse to)."""
    path = tmp_path / "instances"
    monkeypatch.setattr(core_settings.CoreConf, "get_instances_dir", lambda self: str(path))
    return path


@pytest.fixture
def files(instances):
    return InstanceFilesManager()


@pytest.fixture
def key_pair(tmp_path):
    path = tmp_path / "keys" / "pair.pem"
    path.parent.mkdir()
    path.write_text("-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\n")
    path.chmod(0o644)
    return path


@pytest.fixture
def core_log(halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    return halvora_caplog


class ToolRecorder:
    """Stands in for subprocess.run: records each argument list and answers with set outputs."""

    def __init__(self):
        self.calls = []
        self.answers = {}
        self.fail = None

    def __call__(self, args, **kwargs):
        self.calls.append((list(args), kwargs))
        if self.fail is not None:
            raise self.fail
        out, err, code = self.answers.get(args[0], (b"", b"", 0))
        return subprocess.CompletedProcess(args, code, out, err)


@pytest.fixture
def windows(monkeypatch):
    """The platform test says Windows; `windows.build` is the reported build, the tools are recorded."""
    tools = ToolRecorder()
    tools.build = 19999
    monkeypatch.setattr(util.OSHelper, "is_windows", staticmethod(lambda: True))
    monkeypatch.setattr(sys, "getwindowsversion", lambda: types.SimpleNamespace(build=tools.build), raising=False)
    monkeypatch.setattr(subprocess, "run", tools)
    monkeypatch.setenv("USERNAME", "ada")
    return tools


@pytest.fixture
def not_windows(monkeypatch):
    monkeypatch.setattr(util.OSHelper, "is_windows", staticmethod(lambda: False))
