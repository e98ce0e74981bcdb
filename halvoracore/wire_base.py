"""Stand-in for the package module `wire_base`, which the platform provides.

Only the names and fields this library uses are here.
"""

import json

# Fields of a connection configuration that hold credentials.
_SECRET_FIELDS = ("password", "aws_secret_access_key", "token")


class ConnConf:
    """One connection configuration: its kind and the fields of that kind."""

    def __init__(self, conn_type=None, **fields):
        self.conn_type = conn_type
        self.__dict__.update(fields)

    @property
    def friendly_long_desc(self):
        where = getattr(self, "file_path", None) or getattr(self, "host", None) or ""
        return f"{self.conn_type} {where}".strip()

    def copy_secure(self):
        """A copy of the same kind with every credential field cleared."""
        fields = {k: (None if k in _SECRET_FIELDS else v) for k, v in vars(self).items()}
        return type(self)(**fields)


class EngConf:
    """The engine configuration of work on a worker."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


class ConnConfFactory:
    @staticmethod
    def create_or_get(value):
        """A ConnConf from a ConnConf (itself), a map or a JSON text of a map."""
        if isinstance(value, ConnConf):
            return value
        if isinstance(value, str):
            value = json.loads(value)
        if not isinstance(value, dict):
            raise ValueError(f"Cannot read a connection configuration from {type(value).__name__}")
        return ConnConf(**value)
