"""What the transfer tests stand on: the loopback worker, a node record for
it, a stand-in worker API manager that hands out real sockets to that worker,
and moto's S3 server on 127.0.0.1 with fake credentials.

Conftests import these fixtures by name.
"""
import sys
import types
import uuid

import pytest

from fakes.worker_service import FakeWorker

from fakes.worker_wire import free_port


@pytest.fixture
def worker():
    fake = FakeWorker()
    yield fake
    fake.close()


@pytest.fixture
def node():
    from halvoracore.cloud_model import CloudRegion, LocalCloudNode

    region = CloudRegion("local", "container", "Local container", "local")
    return LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000)


@pytest.fixture
def socket(worker, node):
    """A socket to the loopback worker's one process."""
    from halvoracore.node_socket import WebSocketClient

    return WebSocketClient(node, process_id=worker.process_id, client_timeout_sec=5)


class NodeApiStandIn:
    """`node_api_glbl` as the transfers use it: `create_process` hands out a
    real socket to the loopback worker, or the answer a test set in `refuse`."""

    def __init__(self, worker):
        self.worker = worker
        self.created = []
        self.refuse = None

    def create_process(self, node, pool=True):
        from halvoracore.core_types import OPResult
        from halvoracore.node_socket import WebSocketClient

        self.created.append(node)
        if self.refuse is not None:
            return self.refuse
        socket = WebSocketClient(node, process_id=self.worker.process_id, client_timeout_sec=5)
        return socket, self.worker.process_id, OPResult(success=True)


@pytest.fixture
def node_api(worker, monkeypatch):
    module = types.ModuleType("halvoracore.node_api")
    module.node_api_glbl = NodeApiStandIn(worker)
    monkeypatch.setitem(sys.modules, "halvoracore.node_api", module)
    return module.node_api_glbl


@pytest.fixture(scope="session")
def moto_url():
    from moto.server import ThreadedMotoServer

    port = free_port()
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=port, verbose=False)
    server.start()
    yield f"http://127.0.0.1:{port}"
    server.stop()


@pytest.fixture
def s3(moto_url, monkeypatch):
    """A boto3 client of moto's server, for arranging and checking buckets."""
    import boto3

    for name in ("AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
    return boto3.client("s3", endpoint_url=moto_url, region_name="us-east-1",
                        aws_access_key_id="testing-key-id", aws_secret_access_key="testing-secret")


@pytest.fixture
def bucket_conf(s3, moto_url):
    """A new bucket and the connection configuration that opens it."""
    from halvoracore.wire_base import S3ConnConf

    def make():
        name = "b-" + uuid.uuid4().hex[:12]
        s3.create_bucket(Bucket=name)
        return S3ConnConf(aws_access_key_id="testing-key-id", aws_secret_access_key="testing-secret",
                          endpoint_url=moto_url, aws_region="us-east-1", s3_bucket=name)
    return make
