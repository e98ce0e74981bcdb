"""The module's declared surface: names, class tree, abstract members, signatures."""
import inspect

import pytest

import halvoracore.transfer_handlers as th

CLASSES = [
    ("FileStatusLoader", ["ABC"]),
    ("LocalFileStatusLoader", ["FileStatusLoader"]),
    ("WorkerFileStatusLoader", ["FileStatusLoader"]),
    ("CloudFileStatusLoader", ["FileStatusLoader"]),
    ("FileTransferHandler", ["ABC"]),
    ("UploadFileTransferHandler", ["FileTransferHandler", "ABC"]),
    ("NodeToLocalFileTransferHandler", ["FileTransferHandler"]),
    ("LocalToLocalFileTransferHandler", ["FileTransferHandler"]),
    ("LocalToWorkerFileTransferHandler", ["UploadFileTransferHandler"]),
    ("LocalToCloudFileTransferHandler", ["UploadFileTransferHandler"]),
    ("CloudToCloudFileTransferHandler", ["FileTransferHandler"]),
    ("CloudToLocalFileTransferHandler", ["FileTransferHandler"]),
    ("WorkerToSameWorkerFileTransferHandler", ["FileTransferHandler"]),
    ("NodeToCloudFileTransferHandler", ["FileTransferHandler"]),
]


def test_module_namespace_in_load_order():
    names = [n for n in vars(th) if not n.startswith("__")]
    imported = ["os", "shutil", "ABC", "abstractmethod", "Path", "List", "Optional", "cast", "Callable",
                "TYPE_CHECKING", "Tuple", "core_settings_glbl", "get_logger", "Log", "ConnConf", "HLVRequest",
                "S3ConnConf", "LocalFileConnConf", "WorkerFileConnConf", "FileStatus", "UploadFilesRequest",
                "UploadFilesToCloudRequest", "GetObjectStorageMetaRequest", "GetObjectStorageMetaResponse",
                "ObjectStorageMeta", "GetFileStatusRequest", "GetFileStatusResponse", "DownloadFilesRequest",
                "CopyFilesRequest", "UploadWorkerFilesRequest", "LocalFile", "OSHelper", "WebSocketClient",
                "APIFooter", "OPResult"]
    assert names == imported + [c for c, _ in CLASSES]
    assert not hasattr(th, "BaseClient")


@pytest.mark.parametrize("name, bases", CLASSES)
def test_class_tree(name, bases):
    cls = getattr(th, name)
    assert [b.__name__ for b in cls.__bases__] == bases
    assert isinstance(cls, th.ABC.__class__) and cls.__module__ == "halvoracore.transfer_handlers"
    for member, value in vars(cls).items():
        if callable(getattr(value, "__func__", value)) and not member.startswith("__"):
            assert getattr(value, "__func__", value).__qualname__ == f"{name}.{member}"


@pytest.mark.parametrize("name, still_open", [
    ("FileStatusLoader", {"load"}),
    ("FileTransferHandler", {"convert_source_paths_to_target_paths", "load_source_file_status",
                             "load_target_file_status", "transfer"}),
    ("UploadFileTransferHandler", {"load_target_file_status", "create_api_request",
                                   "_get_footer_key_for_target_path"}),
])
def test_abstract_bases_refuse_instances(name, still_open):
    cls = getattr(th, name)
    assert cls.__abstractmethods__ == frozenset(still_open)
    with pytest.raises(TypeError, match="abstract"):
        cls(*([None] * 3))


def test_concrete_handlers_close_every_abstract_member():
    for name, _ in CLASSES:
        if name not in ("FileStatusLoader", "FileTransferHandler", "UploadFileTransferHandler"):
            assert getattr(th, name).__abstractmethods__ == frozenset(), name


TAIL = "source_path_list, target_dir_path, on_file_package_transferred=None, source_path_to_cut=None, " \
       "skip_unmodified_files=True"


@pytest.mark.parametrize("name, leading", [
    ("FileTransferHandler", ""),
    ("UploadFileTransferHandler", "node_socket, "),
    ("NodeToLocalFileTransferHandler", "node_socket, "),
    ("LocalToWorkerFileTransferHandler", "node_socket, "),
    ("LocalToLocalFileTransferHandler", ""),
    ("LocalToCloudFileTransferHandler", "node_socket, target_conn_conf, "),
    ("CloudToCloudFileTransferHandler", "node_socket, source_conn_conf, target_conn_conf, "),
    ("CloudToLocalFileTransferHandler", "node_socket, source_conn_conf, target_conn_conf, "),
    ("WorkerToSameWorkerFileTransferHandler", "node_socket, source_conn_conf, "),
    ("NodeToCloudFileTransferHandler", "node_socket, target_conn_conf, "),
])
def test_constructor_parameters(name, leading):
    sig = inspect.signature(getattr(th, name).__init__)
    shown = ", ".join(p.name if p.default is p.empty else f"{p.name}={p.default!r}" for p in sig.parameters.values())
    assert shown == f"self, {leading}{TAIL}"


def test_annotations_are_texts_as_declared():
    assert th.FileTransferHandler.__init__.__annotations__ == {
        "source_path_list": "List[str]", "target_dir_path": "str",
        "on_file_package_transferred": "Optional[Callable[[str, int], None]]", "source_path_to_cut": "Optional[str]"}
    assert th.FileStatusLoader.__init__.__annotations__ == {"return": "None"}
    assert th.LocalToCloudFileTransferHandler.__init__.__annotations__["target_conn_conf"] == "ConnConf"
    assert th.FileTransferHandler._create_s3_client.__annotations__ == {"conn_conf": "S3ConnConf",
                                                                        "return": "'BaseClient'"}
    assert th.CloudFileStatusLoader.load.__annotations__ == {"path_list": "List[str]",
                                                             "return": "Tuple[OPResult, List[FileStatus]]"}
    for name in ("CloudToLocal", "WorkerToSameWorker", "NodeToCloud"):
        cls = getattr(th, f"{name}FileTransferHandler")
        assert cls.load_source_file_status.__annotations__ == cls.load_target_file_status.__annotations__ == {}
    assert th.LocalToWorkerFileTransferHandler.load_target_file_status.__annotations__ == {"return": "OPResult"}
    assert th.UploadFileTransferHandler._send_file_in_chunks.__annotations__ == {"modified_epoch": "Optional[float]"}


def test_static_members_work_without_an_instance():
    assert th.UploadFileTransferHandler._generate_path_for_target("/in/", "/u/a.csv", "/u/") == "/in/a.csv"
    assert th.LocalToLocalFileTransferHandler._generate_path_for_target("/u/a.csv", "/in", "/u/") == "/in/a.csv"
    assert th.CloudToCloudFileTransferHandler._generate_path_for_target("b/", "d/a.csv", "d/") == "b/a.csv"
    assert th.FileTransferHandler._generate_path_for_local("/w/a.csv", "/dl", "/w") == "/dl/a.csv"
    assert th.CloudFileStatusLoader._convert_to_file_status(th.ObjectStorageMeta()).file_path == "?"
    sig = inspect.signature(th.LocalToLocalFileTransferHandler._generate_path_for_target)
    assert list(sig.parameters) == ["source_path", "target_dir_path", "source_path_to_cut"]


def test_every_instance_gets_the_core_logger():
    handler = th.LocalToLocalFileTransferHandler(["/a"], "/t", source_path_to_cut="/")
    assert handler.logger.name == th.LocalFileStatusLoader().logger.name == "halvora.core"
    assert (handler.on_file_package_transferred, handler.skip_unmodified_files) == (None, True)
    assert handler.core_settings is th.core_settings_glbl
    assert (handler.source_file_status_list, handler.target_file_status_list) == (None, None)
    assert handler.target_path_list == ["/t/a"]


@pytest.mark.parametrize("args", [(), ("/a", "/b", None, None, True, "extra")])
def test_wrong_argument_counts(args):
    with pytest.raises(TypeError):
        th.LocalToLocalFileTransferHandler(*args)
