"""EC2 through moto's server on 127.0.0.1; Kubernetes workers through the
console client against the loopback console; settings as a small record."""
import logging
import time
import types

import jwt
import pytest
import requests

from halvoracore.cloud_model import AWSCloudAuth, AWSRegion, CloudInstanceConfig, CloudInstances, InstanceTemplate

USER = "analyst"
ACCESS_KEY_ID = "AKIAFAKEACCESSKEY001"
SECRET_KEY = "fake-secret-access-key-0001"
SESSION_TOKEN = "fake-session-token-0001"


@pytest.fixture(scope="session")
def moto_url():
    from moto.server import ThreadedMotoServer

    logging.getLogger("werkzeug").setLevel(logging.WARNING)
    server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
    server.start()
    host, port = server.get_host_and_port()
    yield "http://%s:%d" % (host, port)
    server.stop()


@pytest.fixture
def ec2_endpoint(moto_url, monkeypatch, tmp_path):
    """A fresh moto account; the SDK reaches nothing but it."""
    monkeypatch.setenv("MOTO_EC2_LOAD_DEFAULT_AMIS", "false")
    requests.post(moto_url + "/moto-api/reset", timeout=5)
    monkeypatch.setenv("AWS_ENDPOINT_URL_EC2", moto_url)
    monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
    monkeypatch.setenv("AWS_CONFIG_FILE", str(tmp_path / "no-aws-config"))
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", str(tmp_path / "no-aws-credentials"))
    for name in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE"):
        monkeypatch.delenv(name, raising=False)
    return moto_url


@pytest.fixture
def region():
    return AWSRegion("us-east-1", "US East (N. Virginia)", "use1")


@pytest.fixture
def auth():
    return AWSCloudAuth(ACCESS_KEY_ID, SECRET_KEY, SESSION_TOKEN)


def settings_record(**changes):
    """What the node managers read of the settings, with the file's defaults."""
    values = dict(network__bypass_ssl_verification=False, proxy_enabled=False, network__aws_custom_vpc="",
                  network__aws_custom_subnet="", network__aws_ingress_cidrs="0.0.0.0/0",
                  development_settings__profiler_node_second=0)
    values.update(changes)
    record = types.SimpleNamespace(**values)
    record.get_proxy_conf_tuple = lambda: ("http://proxy.local:3128", "http://proxy.local:3128")
    return record


@pytest.fixture
def settings():
    return settings_record()


@pytest.fixture
def manager(ec2_endpoint, region, auth, settings):
    from halvoracore.compute_node import AWSNodeManager

    m = AWSNodeManager(region, auth, USER)
    m.core_settings = settings
    return m


@pytest.fixture
def ec2(ec2_endpoint):
    """A client of the same moto account, for arranging and checking."""
    import boto3

    return boto3.client("ec2", region_name="us-east-1", aws_access_key_id="x", aws_secret_access_key="y")


class Capture:
    """The parameters of every EC2 call the manager's clients make, by operation."""

    def __init__(self):
        self.calls = []

    def __call__(self, params, model, **kwargs):
        self.calls.append((model.name, dict(params)))

    def of(self, operation):
        return [params for name, params in self.calls if name == operation]

    @property
    def operations(self):
        return [name for name, _ in self.calls]


@pytest.fixture
def capture(manager):
    """Records the requests; `capture.stub` puts a botocore Stubber on the next clients instead."""
    from botocore.stub import Stubber

    record = Capture()
    record.stubbers = []
    make_client = manager._get_client

    def get_client():
        client = make_client()
        client.meta.events.register("provide-client-params.ec2", record)
        if record.stub is not None:
            stubber = Stubber(client)
            record.stub(stubber)
            stubber.activate()
            record.stubbers.append(stubber)
        return client

    record.stub = None
    manager._get_client = get_client
    return record


@pytest.fixture
def image_id():
    return "ami-0a1b2c3d4e5f60718"


@pytest.fixture
def instance_type():
    return next(t for t in CloudInstances.instance_type_list if t.instance_type == "t3.micro")


@pytest.fixture
def launch_config(image_id, region):
    def make(**fields):
        values = dict(disk_size=30, key_pair_name="kp", name="worker-1", launch_instance_settings={"a": 1})
        values.update(fields)
        config = CloudInstanceConfig(**values)
        config.instance_template = InstanceTemplate(instance_template_id=image_id, region=region)
        return config
    return make


# Kubernetes: the loopback console and a region signed on with a valid token.
@pytest.fixture
def console():
    from tests.fakes.console_service import FakeConsole

    fake = FakeConsole()
    yield fake
    fake.close()


@pytest.fixture
def k8s_region(console, monkeypatch):
    from halvoracore.access_tokens import K8sTokenManager
    from halvoracore.cloud_model import K8sRegion
    from halvoracore.console_records import K8sConfig

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    token = jwt.encode({"exp": int(time.time()) + 3600}, "signing key of the loopback console, long enough",
                       algorithm="HS256")
    console.valid_tokens.add(token)
    return K8sRegion(k8s_config=K8sConfig(host_url=console.url, email="u@x.io", refresh_token="refresh-secret",
                                          access_token=token))


@pytest.fixture
def no_saved_accounts(monkeypatch):
    """CloudManagers built in the test find no saved cloud account."""
    from halvoracore.cloud_profile import CloudConfManager

    monkeypatch.setattr(CloudConfManager, "get_cloud_profile", lambda self, region: None)
