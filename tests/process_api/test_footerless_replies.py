"""The check of the local worker service takes a ping answered without a footer for an answer."""
from halvoracore import cloud_model


def test_the_worker_check_takes_a_bare_ping_answer(worker, node, monkeypatch):
    from halvoracore.process_api import Process

    monkeypatch.setattr(cloud_model, "LocalCloudNode", lambda: node)
    worker.bare("Ping")
    assert Process.is_local_halvora_svc_active() is True
    assert worker.requests_named("Ping")
