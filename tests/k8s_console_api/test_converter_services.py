"""Add-on service records of the console into workflow, experiment and observability services."""
import json
import logging

import pytest

from halvoracore import console_records as records
from halvoracore.k8s_console_api import K8sResponseConverter

CONVERTER = K8sResponseConverter()


@pytest.mark.parametrize("service_type, kind", [
    ("AIRFLOW", records.WorkflowService), ("mlflow", records.ExperimentService),
    ("GRAFANA", records.ObservabilityService),
])
def test_supported_types(service_type, kind):
    service = CONVERTER.convert_ext_svc_dict_to_external_svc({
        "service_type": service_type, "key": 7, "name": "flows", "url": "https://flows.example.com",
        "oauth_key": "o", "db_key": "d", "obj_key": "b", "git_key": "g", "configuration": '{"dags": "main"}',
        "ignored": 1})
    assert type(service) is kind
    assert vars(service) == {"key": "7", "name": "flows", "url": "https://flows.example.com", "oauth_key": "o",
                             "db_key": "d", "obj_key": "b", "git_key": "g", "configuration": {"dags": "main"}}


@pytest.mark.parametrize("changes, expected", [
    ({}, dict.fromkeys(["url", "oauth_key", "db_key", "obj_key", "git_key", "configuration"])),
    ({"url": None, "configuration": ""}, {"url": None, "configuration": None}),
    ({"configuration": None}, {"configuration": None}),
    ({"configuration": "{}"}, {"configuration": {}}),
])
def test_optional_fields(changes, expected):
    service = CONVERTER.convert_ext_svc_dict_to_external_svc(
        ext_svc_dict={"service_type": "AIRFLOW", "key": "k", "name": "n", **changes})
    assert {name: getattr(service, name) for name in expected} == expected


def test_unsupported_type_is_logged_and_dropped(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    secret_record = {"service_type": "SUPERSET", "oauth_key": "oauth-secret", "configuration": '{"token": "t0k3n"}'}
    assert CONVERTER.convert_ext_svc_dict_to_external_svc(secret_record) is None
    assert [(r.levelno, r.getMessage()) for r in halvora_caplog.records] == [
        (logging.WARNING, "Service Type: SUPERSET is not supported yet.")]
    assert "oauth-secret" not in halvora_caplog.text and "t0k3n" not in halvora_caplog.text


@pytest.mark.parametrize("record, error", [
    ({"key": "k", "name": "n"}, KeyError),
    ({"service_type": "NOSUCH", "key": "k", "name": "n"}, ValueError),
    ({"service_type": "AIRFLOW", "name": "n"}, KeyError),
    ({"service_type": "MLFLOW", "key": "k"}, KeyError),
    ({"service_type": "SUPERSET", "configuration": "not json"}, json.JSONDecodeError),
    ({"service_type": "AIRFLOW", "key": "k", "name": "n", "configuration": {"a": 1}}, TypeError),
])
def test_malformed_records_fail(record, error):
    with pytest.raises(error):
        CONVERTER.convert_ext_svc_dict_to_external_svc(record)
