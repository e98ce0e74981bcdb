from pathlib import Path

import pytest

from halvoracore import core_settings
from tests.fakes.core_settings_keyring import keyring_double  # noqa: F401

PACKAGED = Path(core_settings.__file__).with_name("core.conf").read_text(encoding="utf-8")


@pytest.fixture
def home(tmp_path, monkeypatch):
    path = tmp_path / "home"
    path.mkdir()
    monkeypatch.setenv("HOME", str(path))
    return path


@pytest.fixture
def user_file(home):
    return home / ".halvora" / "core.conf"


@pytest.fixture
def make_conf(tmp_path, user_file):
    """make_conf(user=None, default=PACKAGED): a CoreConf over these two texts."""

    def make(user=None, default=PACKAGED):
        package = tmp_path / "package"
        package.mkdir(exist_ok=True)
        (package / "core.conf").write_text(default, encoding="utf-8")
        if user is not None:
            user_file.parent.mkdir(exist_ok=True)
            user_file.write_text(user, encoding="utf-8")

        class Conf(core_settings.CoreConf):
            def get_default_config_dir(self):
                return str(package)

        return Conf()

    return make


@pytest.fixture
def caplog_core(halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    return halvora_caplog


@pytest.fixture
def unreadable(monkeypatch):
    """unreadable(path, module, name): the file at `path` loses its read permission (mode 000).

    Mode bits do not stop root, as whom tests may run: then `module.name` (the
    opener the settings use for that file) also refuses the path as the kernel
    refuses it to any other user.
    """
    import errno
    import os

    def make(path, module, name):
        path.chmod(0)
        if os.geteuid() != 0:
            return
        real = getattr(module, name)

        def refuse(target, *args, **kwargs):
            if os.fspath(target) == str(path):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), str(path))
            return real(target, *args, **kwargs)

        monkeypatch.setattr(module, name, refuse)

    return make
