"""An in-memory double of the `keyring` package for the settings tests."""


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
