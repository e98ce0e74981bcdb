"""Stand-in for the package module `wire_messages`, which the platform provides.

Only the names and fields this library uses are here.
"""

import json
from enum import Enum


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


class StorageMetaChildrenLoadStatus(str, Enum):
    """Whether the children of a folder record have been read."""

    LOADED = "LOADED"


class ObjectStorageMeta:
    """One listed folder or file of a storage tree; `children` holds the records of an expanded folder."""

    def __init__(self, key=None, name=None, prefix=None, is_folder=False, level=0, size=None, last_modified=None):
        self.key = key
        self.name = name
        self.prefix = prefix
        self.is_folder = is_folder
        self.level = level
        self.size = size
        self.last_modified = last_modified
        self.children = None
        self.children_loaded = None

    def __repr__(self):
        return f"ObjectStorageMeta({self.key!r}, level={self.level})"
