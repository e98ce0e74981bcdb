"""Stand-in for the package module `wire_messages`, which the platform provides.

Only the names and fields this library uses are here.
"""

import json


class ModelConfig:
    """The settings of a model to build on a worker."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    @classmethod
    def load(cls, value):
        """A ModelConfig from a ModelConfig (itself), a map or a JSON text of a map."""
        if isinstance(value, cls):
            return value
        if isinstance(value, str):
            value = json.loads(value)
        if not isinstance(value, dict):
            raise ValueError(f"Cannot read a model configuration from {type(value).__name__}")
        return cls(**value)


class FileStatus:
    """One listed file: its path, size in bytes and modification time (-1 and -1.0 when missing)."""

    def __init__(self, file_path, file_size, file_epoch):
        self.file_path = file_path
        self.file_size = file_size
        self.file_epoch = file_epoch

    def __eq__(self, other):
        return isinstance(other, FileStatus) and vars(self) == vars(other)

    def __repr__(self):
        return f"FileStatus({self.file_path!r}, {self.file_size}, {self.file_epoch})"
