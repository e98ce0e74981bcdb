"""An in-memory double of the `keyring` package for the settings tests, and its fixture."""
import sys

import pytest


class PasswordDeleteError(Exception):
    pass


class NoKeyringError(RuntimeError):
    pass


class _Errors:
    PasswordDeleteError = PasswordDeleteError
    NoKeyringError = NoKeyringError


class MemoryKeyring:
    """get/set/delete_password over a dict; `broken` makes every call fail as with no backend."""

    errors = _Errors

    def __init__(self):
        self.entries = {}
        self.broken = False

    def _check(self):
        if self.broken:
            raise NoKeyringError("No recommended backend was available.")

    def get_password(self, service, name):
        self._check()
        return self.entries.get((service, name))

    def set_password(self, service, name, value):
        self._check()
        self.entries[(service, name)] = value

    def delete_password(self, service, name):
        self._check()
        if (service, name) not in self.entries:
            raise PasswordDeleteError(name)
        del self.entries[(service, name)]

    def values(self):
        return set(self.entries.values())


@pytest.fixture(autouse=True)
def keyring_double(monkeypatch):
    """No test reaches the machine's credential store: secrets go to a store in memory."""
    from halvoracore import core_settings

    double = MemoryKeyring()
    monkeypatch.setitem(sys.modules, "keyring", double)
    monkeypatch.setattr(core_settings, "_secrets_files_noted", set())
    return double
