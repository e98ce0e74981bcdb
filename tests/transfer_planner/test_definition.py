"""Transfer definitions: the type from the two connection kinds, and the texts."""
import pytest

from halvoracore.transfer_planner import FileTransferDef, FileTransferStatus, FileTransferType
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf, S3ConnConf, WorkerFileConnConf

LOCAL, WORKER, S3 = LocalFileConnConf, WorkerFileConnConf, S3ConnConf


def define(source, target, source_node=None, target_node=None, **kwargs):
    return FileTransferDef(source(), source_node, target(), target_node, ["/a"], "/t", **kwargs)


def test_enums_are_plain_numbered_enums():
    assert [(m.name, m.value) for m in FileTransferType] == [
        ("NODE_TO_LOCAL", 1), ("LOCAL_TO_NODE", 2), ("LOCAL_TO_LOCAL", 3), ("LOCAL_TO_CLOUD", 4),
        ("CLOUD_TO_CLOUD", 5), ("CLOUD_TO_LOCAL", 6), ("NODE_TO_SAME_NODE", 7), ("NODE_TO_CLOUD", 8)]
    assert [m.value for m in FileTransferStatus] == [1, 2, 3, 4, 5]
    assert FileTransferType.NODE_TO_LOCAL != 1 and str(FileTransferStatus.READY) == "FileTransferStatus.READY"


@pytest.mark.parametrize("source, target, want", [
    (LOCAL, LOCAL, "LOCAL_TO_LOCAL"), (LOCAL, WORKER, "LOCAL_TO_NODE"), (WORKER, LOCAL, "NODE_TO_LOCAL"),
    (LOCAL, S3, "LOCAL_TO_CLOUD"), (S3, S3, "CLOUD_TO_CLOUD"), (S3, LOCAL, "CLOUD_TO_LOCAL"),
    (WORKER, WORKER, "NODE_TO_SAME_NODE"), (WORKER, S3, "NODE_TO_CLOUD"),
])
def test_type_from_the_pair_of_kinds(source, target, want):
    definition = define(source, target)
    assert definition.file_transfer_type is FileTransferType[want]
    assert (definition.source_path_to_cut, definition.skip_unmodified_files) == (None, True)


def test_kinds_count_through_subclasses():
    class TaggedLocal(LocalFileConnConf):
        pass
    assert define(TaggedLocal, TaggedLocal).file_transfer_type is FileTransferType.LOCAL_TO_LOCAL


@pytest.mark.parametrize("source, target, text", [
    (S3, WORKER, "Transfer from S3 to WORKER_FILE is not supported"),
    (LOCAL, InMemoryConnConf, "Transfer from LOCAL_FILE to IN_MEMORY is not supported"),
    (InMemoryConnConf, WORKER, "Transfer from IN_MEMORY to WORKER_FILE is not supported"),
])
def test_pairs_without_a_type_are_refused(source, target, text):
    with pytest.raises(SystemError) as refused:
        define(source, target)
    assert str(refused.value) == text


def test_worker_to_worker_needs_the_same_node(node):
    from halvoracore.cloud_model import LocalCloudNode

    twin = LocalCloudNode(region=node.region, dns_address="10.0.0.9", port=50000)
    other = LocalCloudNode(region=node.region, instance_id="worker-2", dns_address="10.0.0.9", port=50000)
    assert define(WORKER, WORKER, node, twin).file_transfer_type is FileTransferType.NODE_TO_SAME_NODE
    for pair in [(node, other), (node, None), (None, node)]:
        with pytest.raises(SystemError, match="^Transfer from WORKER_FILE to WORKER_FILE is not supported$"):
            define(WORKER, WORKER, *pair)


@pytest.mark.parametrize("source, target, uses, source_where, target_where", [
    (WORKER, LOCAL, "source", "127.0.0.1", "Local"),
    (LOCAL, WORKER, "target", "Local", "127.0.0.1"),
    (LOCAL, LOCAL, None, "Local", "Local"),
    (LOCAL, S3, None, "Local", "Cloud"),
    (S3, S3, None, "Cloud", "Cloud"),
    (S3, LOCAL, "source", "127.0.0.1", "Local"),
    (WORKER, WORKER, "both", "127.0.0.1", "Local"),
    (WORKER, S3, "source", "127.0.0.1", "Cloud"),
])
def test_location_texts(node, source, target, uses, source_where, target_where):
    nodes = {"source": (node, None), "target": (None, node), "both": (node, node), None: (None, None)}[uses]
    definition = define(source, target, *nodes, source_path_to_cut="/cut")
    assert definition.source_text == f"{source_where} : /cut"
    assert definition.target_text == f"{target_where} : /t"


def test_texts_need_the_node_they_show():
    upload = define(LOCAL, WORKER)
    assert upload.source_text == "Local : None"
    with pytest.raises(AssertionError):
        upload.target_text
    with pytest.raises(AssertionError):
        define(WORKER, LOCAL).source_text


def test_definition_keeps_the_callers_objects():
    paths, source = ["/a"], LocalFileConnConf()
    definition = FileTransferDef(source_conn_conf=source, source_node=None, target_conn_conf=LocalFileConnConf(),
                                 target_node=None, source_path_list=paths, target_dir_path="/t",
                                 source_path_to_cut="/", skip_unmodified_files=False)
    assert definition.source_path_list is paths and definition.source_conn_conf is source
    assert list(vars(definition)) == ["source_conn_conf", "source_node", "target_conn_conf", "target_node",
                                      "source_path_list", "target_dir_path", "source_path_to_cut",
                                      "skip_unmodified_files", "file_transfer_type"]
