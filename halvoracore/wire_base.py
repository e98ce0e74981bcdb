"""Stand-in for the package module `wire_base`, which the platform provides.

Only the names and fields this library uses are here.
"""

import json
from typing import Optional

import pydantic

# Fields of a connection configuration that hold credentials.
_SECRET_FIELDS = ("password", "aws_secret_access_key", "aws_session_token", "token")


class ConnConf:
    """One connection configuration: its kind and the fields of that kind."""

    # Sampling and naming fields that loads and saves read; class-level, so a
    # configuration carries them in its wire form only once they are set.
    sample_size_app = None
    sheetdoc_name = None
    sampling_method = None
    sample_size = None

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


class S3ConnConf(ConnConf):
    """Object storage: bucket and region, keys, optional session token and endpoint."""

    def __init__(self, conn_type="S3", aws_access_key_id=None, aws_secret_access_key=None, endpoint_url=None,
                 aws_session_token=None, s3_bucket=None, aws_region=None, **fields):
        super().__init__(conn_type, aws_access_key_id=aws_access_key_id, aws_secret_access_key=aws_secret_access_key,
                         endpoint_url=endpoint_url, aws_session_token=aws_session_token, s3_bucket=s3_bucket,
                         aws_region=aws_region, **fields)


class EngConf:
    """The engine configuration of work on a worker."""

    def __init__(self, **fields):
        self.__dict__.update(fields)


class SparkEngConf(EngConf):
    """The Spark engine."""

    def __init__(self, **fields):
        from halvoracore.core_types import HLVEng

        super().__init__(**{"eng_type": HLVEng.SPARK, **fields})


class EngConfFactory:
    @staticmethod
    def create_or_get(value):
        """An EngConf from an EngConf (itself), an engine name or a map of its fields."""
        if isinstance(value, EngConf):
            return value
        if isinstance(value, dict):
            return EngConf(**value)
        from halvoracore.core_types import HLVEng

        return EngConf(eng_type=HLVEng.from_value(value))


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
        # The stored map names its kind by conn_type; rebuilding it as that kind keeps
        # what callers tell apart by type (a local file, a frame in memory) after a round trip.
        return _CONN_CONF_KINDS.get(value.get("conn_type"), ConnConf)(**value)


class LocalFileConnConf(ConnConf):
    """A file on this machine."""

    def __init__(self, conn_type="LOCAL_FILE", file_path=None, **fields):
        super().__init__(conn_type, file_path=file_path, **fields)


class WorkerFileConnConf(ConnConf):
    """Files on a worker's disk."""

    def __init__(self, conn_type="WORKER_FILE", file_path=None, **fields):
        super().__init__(conn_type, file_path=file_path, **fields)


class InMemoryConnConf(ConnConf):
    """A frame held in this process."""

    def __init__(self, conn_type="IN_MEMORY", df=None, **fields):
        super().__init__(conn_type, df=df, **fields)


_CONN_CONF_KINDS = {"S3": S3ConnConf, "LOCAL_FILE": LocalFileConnConf, "WORKER_FILE": WorkerFileConnConf,
                    "IN_MEMORY": InMemoryConnConf}


from typing import Any, Optional  # noqa: E402

from pydantic import BaseModel, ConfigDict, Field, model_validator  # noqa: E402


class HLVMessage(BaseModel):
    """A request or response of the worker protocol: a `meta` record naming it, then its own fields."""

    model_config = ConfigDict(arbitrary_types_allowed=True)
    _META_TYPE = "Message"
    _SUFFIX = ""

    meta: dict = Field(default_factory=dict)

    @model_validator(mode="after")
    def _fill_meta(self):
        self.meta.setdefault("meta_type", self._META_TYPE)
        self.meta.setdefault("meta_name", self.name)
        return self

    @property
    def name(self):
        return type(self).__name__.removesuffix(self._SUFFIX)


class HLVRequest(HLVMessage):
    _META_TYPE = "Request"
    _SUFFIX = "Request"


class HLVResponse(HLVMessage):
    _META_TYPE = "Response"
    _SUFFIX = "Response"

    op_result: Optional[Any] = None


class EmptyResponse(HLVResponse):
    """The response of a reply without body, or of a call that failed."""


class _DeclaredConnConf(pydantic.BaseModel, ConnConf):
    """A connection configuration whose fields are declared and validated."""

    model_config = pydantic.ConfigDict(validate_assignment=True)

    uuid: Optional[str] = None


class DatabaseConnConf(_DeclaredConnConf):
    """A database server reached by host, port and login."""

    conn_type: str = "DATABASE"
    host: Optional[str] = None
    port: Optional[int] = None
    database: Optional[str] = None
    username: Optional[str] = None
    password: Optional[str] = None


class ObjectStoreConnConf(_DeclaredConnConf):
    """An S3 bucket and the keys that open it."""

    conn_type: str = "S3"
    bucket: Optional[str] = None
    endpoint_url: Optional[str] = None
    aws_access_key_id: Optional[str] = None
    aws_secret_access_key: Optional[str] = None


class ConnConfClassFactory:
    _CLASSES = {"S3": ObjectStoreConnConf, "POSTGRESQL": DatabaseConnConf, "MYSQL": DatabaseConnConf}

    @staticmethod
    def get_conn_conf_class(conn_type):
        """The configuration class of a connection type (an HLVConn member)."""
        try:
            return ConnConfClassFactory._CLASSES[conn_type.value]
        except KeyError:
            raise ValueError(f"No connection configuration for {conn_type.value}") from None


# The one-line description the worksheet manager writes into its messages.
ConnConf.friendly_desc = property(lambda self: self.friendly_long_desc)
# A file whose name ends ".hlv" is a worksheet file.
for _kind in (LocalFileConnConf, WorkerFileConnConf):
    _kind.is_hlv_file = property(lambda self: str(getattr(self, "file_path", None) or "").lower().endswith(".hlv"))
