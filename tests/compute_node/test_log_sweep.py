"""With every logger at DEBUG, no line shows a credential, the start-up script,
the launch settings or a private key, whatever the SDK itself logs."""
import base64
import json
import logging
from urllib.parse import quote

import pytest

from .conftest import ACCESS_KEY_ID, SECRET_KEY, SESSION_TOKEN, USER, settings_record


@pytest.fixture
def everything_at_debug(halvora_caplog, monkeypatch):
    halvora_caplog.set_level(logging.DEBUG)
    for name in ("botocore", "boto3", "urllib3", "halvora"):
        monkeypatch.setattr(logging.getLogger(name), "level", logging.DEBUG)
    return halvora_caplog


def test_no_secret_reaches_the_log(manager, instance_type, launch_config, everything_at_debug):
    manager.core_settings = settings_record(development_settings__profiler_node_second=30)
    settings = {"worker_token": "launch-settings-secret-0001"}
    node, result = manager.launch_node(instance_type, launch_config(launch_instance_settings=settings),
                                       username=USER, wait_until_cloud_provider_ready=True)
    assert result.success
    material, created = manager.create_key_pair("kp-1", USER)
    assert created.success
    manager.create_key_pair("kp-1", USER)            # refused: logged with its trace
    manager.list_instances()
    manager.stop_node(node.instance_id)
    manager.start_node(node.instance_id, wait_until_cloud_provider_ready=True)
    manager.terminate_node(node.instance_id)

    settings_text = base64.b64encode(json.dumps(settings).encode()).decode()
    user_data = manager.core_settings and (
        "#!/bin/bash\n\necho '30' > /home/ubuntu/.halvora/profile.requested\n"
        "sh /home/ubuntu/.halvora/prepare_compute_node.sh " + settings_text + "\n\n")
    user_data_b64 = base64.b64encode(user_data.encode()).decode()
    secrets = [ACCESS_KEY_ID, SECRET_KEY, SESSION_TOKEN, settings_text, "launch-settings-secret-0001",
               user_data_b64, quote(user_data_b64, safe=""), "prepare_compute_node.sh",
               material.splitlines()[1], "PRIVATE KEY"]
    formatter = logging.Formatter()
    lines = [formatter.format(r) for r in everything_at_debug.records]
    assert any(r.name.startswith("botocore") for r in everything_at_debug.records)
    leaks = [(s, line[:200]) for line in lines for s in secrets if s in line]
    assert leaks == []
