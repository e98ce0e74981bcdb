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

    @classmethod
    def model_validate(cls, data):
        """A ModelConfig from a decoded JSON object; anything else does not fit."""
        if not isinstance(data, dict):
            raise ValueError(f"A model configuration must be an object, not {type(data).__name__}")
        return cls(**data)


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


from typing import Any, List, Optional  # noqa: E402

from pydantic import field_serializer, field_validator  # noqa: E402

from halvoracore.wire_base import HLVRequest, HLVResponse  # noqa: E402


def _file_status(value):
    if isinstance(value, FileStatus):
        return value
    return FileStatus(value["file_path"], value["file_size"], value["file_epoch"])


class HeartBeatRequest(HLVRequest):
    pass


class GetFileStatusRequest(HLVRequest):
    node_path_list: List[str] = []
    recursive: bool = False


class GetFileStatusResponse(HLVResponse):
    file_status_list: Optional[List[Any]] = None

    @field_validator("file_status_list", mode="before")
    @classmethod
    def _records(cls, value):
        return None if value is None else [_file_status(v) for v in value]


class UploadFilesRequest(HLVRequest):
    pass


class DownloadFilesRequest(HLVRequest):
    node_path_list: List[str] = []
    recursive: bool = False


class GetSystemStatRequest(HLVRequest):
    pass


class GetSystemStatResponse(HLVResponse):
    system_stat: Optional[dict] = None
    node_version: Optional[str] = None


class ModelAPIHeaderMeta:
    """What a model host's answer headers say about a deployed model."""

    def __init__(self):
        self.model_id = None
        self.model_version = None
        self.model_deployment_key = None
        self.pod_name = None
        self.model_prefix = None
        self.model_name = None
        self.traffic_weight = None
        self.auth_detail = None
        self.extra_config = None



# The worker API manager: processes, ping, logs, service restart, replication.
from pydantic import Field  # noqa: E402


class PingRequest(HLVRequest):
    pass


class ViewLogsRequest(HLVRequest):
    view_halvora_log: bool = True
    log_size_mb: int = 10


class ViewLogsResponse(HLVResponse):
    halvora_log: Optional[str] = None  # Base64 of the log text


class CloneLogsRequest(HLVRequest):
    pass


class CreateProcessRequest(HLVRequest):
    pass


class CreateProcessResponse(HLVResponse):
    process_id: Optional[int] = None
    os_pid: int = -1


class KillProcessRequest(HLVRequest):
    process_id: Optional[int] = None
    process_uuid: Optional[str] = None


class KillProcessesRequest(HLVRequest):
    process_id_list: List[int] = []


class RestartNodeSvcRequest(HLVRequest):
    restart_reason_to_log: Optional[str] = None


class ReplicateNodeRequest(HLVRequest):
    source_node_name: Optional[str] = None
    source_node_dns: Optional[str] = None
    source_node_pem_data: Optional[str] = Field(default=None, repr=False)  # a private key


# Services a worker starts for its user (notebook server, code editor, ...).
class StartExtSvcRequest(HLVRequest):
    svc_name: str = ""
    port: int = -1
    dark_mode: bool = True
    auto_start_after_failure: bool = False
    singleton_service_per_node: bool = True


class StartExtSvcResponse(HLVResponse):
    port: int = -1
    options: Optional[dict] = None


# The worksheet requests of a worker process.
def _plain(value):
    """A connection or engine configuration as the JSON map a worker reads (a frame held in memory stays here)."""
    if value is None or isinstance(value, (dict, str)):
        return value
    return {k: (v.value if isinstance(v, Enum) else v) for k, v in vars(value).items() if k != "df"}


def _plain_steps(step_dict_list):
    return json.loads(json.dumps(step_dict_list, default=_plain))


class LoadRequest(HLVRequest):
    conn_conf: Optional[Any] = None
    eng_conf: Optional[Any] = None

    @field_serializer("conn_conf", "eng_conf")
    def _conf(self, value):
        return _plain(value)


class RunStepsRequest(HLVRequest):
    step_dict_list: list = []
    reset_steps: bool = False

    @field_serializer("step_dict_list")
    def _steps(self, value):
        return _plain_steps(value)


class ProfileSheetdocRequest(HLVRequest):
    profile_uuid: Optional[str] = None
    title: Optional[str] = None
    compare_to_original: bool = False


class XLImportRequest(HLVRequest):
    file_name: Optional[str] = None


class XLImportResponse(HLVResponse):
    dp_content: Optional[str] = None
    dp_err_warning: Optional[str] = None


# Task runs on a worker.

class TaskState(str, Enum):
    """The state a worker reports for a task file it runs."""

    UNKNOWN = "UNKNOWN"
    RUNNING = "RUNNING"
    SUCCESS = "SUCCESS"
    ERROR = "ERROR"


class RunTaskRequest(HLVRequest):
    task_uuid: str = ""
    task_file_path: str = ""


class CheckTaskStateRequest(HLVRequest):
    task_uuid: str = ""


class CheckTaskStateResponse(HLVResponse):
    task_state: Optional[TaskState] = None


# --- File transfers -------------------------------------------------------

from datetime import datetime  # noqa: E402

from pydantic import field_serializer  # noqa: E402


def _conn_conf(value):
    if value is None or not isinstance(value, (dict, str)):
        return value
    from halvoracore.wire_base import ConnConfFactory

    return ConnConfFactory.create_or_get(value)


def _storage_meta(value):
    if isinstance(value, ObjectStorageMeta):
        return value
    fields = dict(value)
    children = fields.pop("children", None)
    fields.pop("children_loaded", None)
    if isinstance(fields.get("last_modified"), str):
        fields["last_modified"] = datetime.fromisoformat(fields["last_modified"])
    meta = ObjectStorageMeta(**fields)
    meta.children = None if children is None else [_storage_meta(c) for c in children]
    return meta


class _WithConnConf(HLVRequest):
    """A request that carries a connection configuration to the worker."""

    conn_conf: Optional[Any] = None

    @field_validator("conn_conf", mode="before")
    @classmethod
    def _read_conn_conf(cls, value):
        return _conn_conf(value)

    @field_serializer("conn_conf")
    def _write_conn_conf(self, value):
        return None if value is None else dict(vars(value))


class UploadFilesToCloudRequest(_WithConnConf):
    pass


class GetObjectStorageMetaRequest(_WithConnConf):
    prefix: Optional[str] = None


class GetObjectStorageMetaResponse(HLVResponse):
    meta_list: Optional[List[Any]] = None

    @field_validator("meta_list", mode="before")
    @classmethod
    def _records(cls, value):
        return None if value is None else [_storage_meta(v) for v in value]


class CopyFilesRequest(HLVRequest):
    source_path_list: List[str] = []
    target_dir_path: Optional[str] = None
    source_path_to_cut: Optional[str] = None


class UploadWorkerFilesRequest(_WithConnConf):
    source_path_list: List[str] = []
    target_dir_path: Optional[str] = None
    source_path_to_cut: Optional[str] = None
