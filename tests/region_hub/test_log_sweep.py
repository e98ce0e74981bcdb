"""At DEBUG level, no password, token or launch-parameter value reaches any log."""
import base64
import json
import logging
import time

from halvoracore.region_hub import regions
from tests.fakes.stand_ins import for_this_thread
from tests.region_hub.conftest import EMAIL
from tests.region_hub.test_region_deploy import PREFIX
from tests.region_hub.test_region_workers import node_of
from tests.worker_pool.test_worker import state

PASSWORD = "pa55-word-of-ana"
PARAM_SECRET = "launch-secret-value"


def test_debug_logs_hold_no_secret(console, area, hosts, settings, clock, neighbours, tmp_path, monkeypatch,
                                   halvora_caplog):
    for name in ("halvora.core", "halvora.core.sdk"):
        halvora_caplog.set_level(logging.DEBUG, logger=name)
    monkeypatch.setattr(regions, "_regions__last_region", None)
    monkeypatch.setattr("time.sleep", for_this_thread(lambda s: None, time.sleep))
    refresh = area.add_user(EMAIL, password=PASSWORD, username="ana")
    area.model_prefixes, area.model_deployments = [PREFIX], [{"key": "dk", "name": "d"}]
    hosts.model_ids["sales/churn"] = 3

    region = regions.login(console.url, EMAIL, password=PASSWORD, save_password=True)
    region.get_refresh_and_access_token()
    (tmp_path / "model.pkl").write_bytes(b"m")
    region.deploy_model("dk", "sales", "churn", str(tmp_path))
    region.get_model_api_session_token(console.url + "/sales/churn/v1/")
    region.get_app_api_session_token(app_id=4)
    neighbours.node_api.launched = node_of(region)
    params = base64.b64encode(json.dumps({"TOKEN": PARAM_SECRET}).encode()).decode()
    worker = region.create_worker({"worker_size": "s", "worker_image": "i", "additional_params": params})
    worker.open_notebook()
    worker.open_vscode()
    neighbours.node_api.op_results, neighbours.node_api.responses = [neighbours.node_api.launch_result], [
        state("SUCCESS")]
    worker.check_task(worker.run_task("/w/job.py"))

    secrets = {PASSWORD, refresh, PARAM_SECRET, neighbours.tunnels.options["token"]}
    secrets |= set(console.valid_tokens) | {token for *_, token in area.upload_tokens}
    logged = halvora_caplog.text
    assert len(halvora_caplog.records) > 10
    assert [s for s in secrets if s in logged] == []
