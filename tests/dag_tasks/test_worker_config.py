"""The worker configuration of a task run: Airflow Variables, the worker file, the run's params."""
import json

import pytest

from halvoracore.dag_tasks import AirflowHelper

KEYS = ["service_url", "worker_size", "worker_image", "email", "refresh_token"]


@pytest.fixture
def variables(monkeypatch):
    def use(values):
        monkeypatch.setattr(AirflowHelper, "_read_cloud_worker_config_from_airflow_global",
                            staticmethod(lambda: dict(values)))
    return use


def worker_file(folder, task_id, content):
    (folder / f"{task_id}_worker.json").write_text(content if isinstance(content, str) else json.dumps(content))


FULL = {"service_url": "https://c.example", "worker_size": "Large", "worker_image": "img:1", "email": "a@b.c",
        "refresh_token": "refresh-secret"}


@pytest.mark.parametrize("from_variables, file_content, params, expected", [
    (FULL, {"worker_size": ""}, None, FULL),
    (FULL, {"worker_size": "Small"}, {"worker_size": "Medium"}, {**FULL, "worker_size": "Medium"}),
    (FULL, None, {"worker_size": None, "email": "", "worker_image": "None", "log_level": "DEBUG"}, FULL),
    (FULL, {"username": "ana", "log_level": "INFO"}, {"log_level": "DEBUG"},
     {**FULL, "username": "ana", "log_level": "DEBUG"}),
    (FULL, [1, 2], None, FULL),
    (FULL, "{not json", None, FULL),
    (FULL, {"worker_size": 0, "email": False}, None, {**FULL, "worker_size": 0, "email": False}),
    ({}, {"worker_size": "Small"}, {"email": "x@y.z"}, {"worker_size": "Small"}),
])
def test_merge(tmp_path, variables, from_variables, file_content, params, expected):
    variables(from_variables)
    if file_content is not None:
        worker_file(tmp_path, "t1", file_content)
    result = AirflowHelper._generate_worker_config(dag_folder=str(tmp_path), task_id="t1", params=params)
    assert result == expected and list(result) == list(expected)


def test_merge_logs_keys_never_values(tmp_path, variables, debug_log):
    variables({**FULL, "email": None, "worker_image": ""})
    worker_file(tmp_path, "t1", {"worker_size": "Small", "refresh_token": "file-secret"})
    AirflowHelper._generate_worker_config(str(tmp_path), "t1", {"worker_size": "Medium", "service_url": "https://p"})
    log = debug_log()
    assert ("INFO", "Setting Worker config key 'worker_size' from worker configuration json file.") in log
    assert ("INFO", "Overriding Worker config key 'worker_size' from Airflow dag params.") in log
    assert [m for level, m in log if level == "WARNING"] == [
        "Missing Worker configuration: key 'worker_image' is ''. Worker might not launch",
        "Missing Worker configuration: key 'email' is 'None'. Worker might not launch"]
    text = " ".join(m for _, m in log)
    for secret in ("refresh-secret", "file-secret", "https://p", "Small", "Medium"):
        assert secret not in text


def test_without_airflow_the_file_alone_counts(tmp_path, no_airflow, debug_log):
    worker_file(tmp_path, "t1", {"worker_size": "Small", "email": ""})
    assert AirflowHelper._generate_worker_config(str(tmp_path), "t1", {"worker_size": "Large"}) == {
        "worker_size": "Large"}
    assert ("ERROR", "Could not import Airflow libraries. Most likely not running on Airflow. Please provide all "
                     "required Worker configuration setting info") in debug_log()
    with pytest.raises(ImportError):
        AirflowHelper.get_airflow_params()


def test_file_reader(tmp_path, debug_log):
    with pytest.raises(AssertionError, match="^Dag folder doesn't exist: /no/such/folder$"):
        AirflowHelper._read_cloud_worker_config_from_file("/no/such/folder", "t1")
    assert AirflowHelper._read_cloud_worker_config_from_file(str(tmp_path), "t1") == {}
    worker_file(tmp_path, 7, '{"a": 1}')
    assert AirflowHelper._read_cloud_worker_config_from_file(str(tmp_path), 7) == {"a": 1}
    worker_file(tmp_path, "bad", "{oops")
    assert AirflowHelper._read_cloud_worker_config_from_file(str(tmp_path), "bad") == {}
    assert [level for level, m in debug_log()] == ["INFO", "INFO", "INFO", "ERROR"]
    assert debug_log()[-1][1].startswith("Could not parse Worker config from file ")
