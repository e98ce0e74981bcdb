"""Executor sizing, the probe, storage settings, routing, the namespace and dtype maps."""
import socket
import sys

import pandas as pd
import pytest

from halvoracore import compute_engines as ce
from halvoracore.wire_base import ConnConf, EngConf, S3ConnConf

SH = ce.SparkHelper


@pytest.mark.parametrize("target, expected", [
    (-5, 384), (0, 384), (300, 384), (383, 384), (384, 0), (385, 1), (2048, 1664), (3839, 3455), (3840, 3455),
    (4000, 3615), (4244, 3859), (4245, 3859), (4300, 3909), (8192, 7448)])
def test_memory_request(target, expected):
    assert SH._calculate_spark_memory_request(target) == expected


@pytest.fixture
def probe_ports(monkeypatch):
    """Two free loopback ports in place of the Spark UI and driver ports."""
    ports = []
    for _ in range(2):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            ports.append(s.getsockname()[1])
    core_def = type("CoreDef", (ce.CoreDef,), {"SPARKUI_PORT": ports[0], "SPARK_DISTRIBUTED_DRIVER_PORT": ports[1]})
    monkeypatch.setattr(ce, "CoreDef", core_def)
    return ports


@pytest.mark.parametrize("listening", [(), (0,), (1,), (0, 1)])
def test_probe(probe_ports, listening):
    servers = []
    for index in listening:
        server = socket.socket()
        server.bind(("127.0.0.1", probe_ports[index]))
        server.listen()
        servers.append(server)
    try:
        assert SH.is_spark_active_on_worker() is bool(listening)
    finally:
        for server in servers:
            server.close()


@pytest.mark.parametrize("endpoint, token, initial, keys", [
    ("", None, True, ["fs.s3a.path.style.access", "fs.s3a.access.key", "fs.s3a.secret.key"]),
    (None, "", False, ["fs.s3a.path.style.access", "fs.s3a.access.key", "fs.s3a.secret.key"]),
    ("http://s3", "tok", False, ["fs.s3a.path.style.access", "fs.s3a.access.key", "fs.s3a.secret.key",
                                 "fs.s3a.endpoint", "fs.s3a.session.token"]),
])
def test_hadoop_settings(endpoint, token, initial, keys):
    conn = S3ConnConf(aws_access_key_id=None, aws_secret_access_key="", endpoint_url=endpoint, aws_session_token=token)
    conf = SH.get_hadoop_conf_dict(conn, for_initial_spark_session=initial)
    prefix = "spark.hadoop." if initial else ""
    assert list(conf) == [prefix + k for k in keys]
    assert conf[prefix + "fs.s3a.path.style.access"] == "true"
    assert conf[prefix + "fs.s3a.access.key"] is None and conf[prefix + "fs.s3a.secret.key"] == ""


@pytest.mark.parametrize("conn", [None, ConnConf("LOCAL_FILE")])
def test_hadoop_settings_only_for_object_storage(conn):
    assert SH.get_hadoop_conf_dict(conn, True) is None


class Recorder:
    def __init__(self, result):
        self.result, self.calls = result, []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


@pytest.fixture
def helpers(monkeypatch):
    made = {}
    for name in ("SparkHelper", "DaskHelper", "RapidsDaskHelper"):
        made[name] = Recorder(f"{name} session")
        monkeypatch.setattr(getattr(ce, name), "get_or_create_session", staticmethod(made[name]))
    return made


@pytest.mark.parametrize("eng_type, helper", [
    (ce.HLVEng.SPARK, "SparkHelper"), ("DASK", "DaskHelper"), (ce.HLVEng.RAPIDS_DASK, "RapidsDaskHelper")])
def test_routing_to_distributed_helpers(helpers, eng_type, helper):
    conf = EngConf(eng_type=eng_type)
    assert ce.EngineHelper.get_or_create_session(conf, "conn", None, {"u": 1}, False) == f"{helper} session"
    assert helpers[helper].calls == [((), dict(conn_conf="conn", extra_conf_dict=None, user_conf_dict={"u": 1},
                                                executing_in_user_session=False))]
    assert ce.EngineHelper._worker_singleton_dist_eng_conf is conf
    assert ce.EngineHelper.get_distributed_eng_type() == eng_type


def test_local_engines_keep_the_stored_configuration(helpers):
    spark = EngConf(eng_type=ce.HLVEng.SPARK)
    assert ce.EngineHelper.get_or_create_session(None) is None
    assert not ce.EngineHelper.is_distributed_engine()
    with pytest.raises(AssertionError):
        ce.EngineHelper.get_distributed_eng_type()
    ce.EngineHelper.get_or_create_session(spark)
    for local in ("AUTO", ce.HLVEng.PANDAS, "RAPIDS"):
        assert ce.EngineHelper.get_or_create_session(EngConf(eng_type=local)) is None
    assert ce.EngineHelper._worker_singleton_dist_eng_conf is spark


def test_unknown_engine(helpers, engine_log):
    with pytest.raises(NotImplementedError, match="^Creating session for POLARS is not implemented$"):
        ce.EngineHelper.get_or_create_session(EngConf(eng_type="POLARS"))
    assert ce.EngineHelper.is_distributed_engine()
    assert ce.EngineHelper.update_dist_engine_job_description("job") is None
    assert engine_log.messages == ["Job description code not implemented for POLARS"]


def test_job_description_routes_and_never_raises(engine_log):
    assert ce.EngineHelper.update_dist_engine_job_description("fresh") is None
    ce.EngineHelper._worker_singleton_dist_eng_conf = EngConf(eng_type=ce.HLVEng.DASK)
    assert ce.EngineHelper.update_dist_engine_job_description("dask") is None
    assert engine_log.records == []
    ce.EngineHelper._worker_singleton_dist_eng_conf = EngConf(eng_type=ce.HLVEng.SPARK)
    assert ce.EngineHelper.update_dist_engine_job_description("spark") is None
    [record] = engine_log.records
    assert record.getMessage() == "Could not update distributed engine description"
    assert record.levelname == "ERROR" and "No Spark session found" in engine_log.text


def test_engines_refuses_construction():
    sub = type("my_engines", (ce.engines,), {})
    for cls in (ce.engines, sub):
        with pytest.raises(SystemError) as err:
            cls()
        name = cls.__name__
        assert str(err.value) == (f"{name} class cannot be instantiated. Please call methods directly, e.g. "
                                  f"{name}.some_method()")


def test_spark_session_needs_a_worker(worker_ctx):
    worker_ctx.is_worker = False
    with pytest.raises(SystemError, match="^Halvora AI Spark sessions require a Halvora AI Worker"):
        ce.engines.get_spark_session(conn_conf="{not json")


@pytest.mark.parametrize("conn_conf", [None, {}, ""])
def test_spark_session_without_connection(worker_ctx, helpers, conn_conf):
    assert ce.engines.get_spark_session(conn_conf, {"k": "v"}, "extra", x=1) == "SparkHelper session"
    assert helpers["SparkHelper"].calls == [((), dict(conn_conf=None, extra_conf_dict=None, user_conf_dict={"k": "v"},
                                                      executing_in_user_session=True))]
    assert ce.EngineHelper.get_distributed_eng_type() == ce.HLVEng.SPARK


def test_spark_session_connection_from_file(worker_ctx, helpers, tmp_path):
    path = tmp_path / "conn.json"
    path.write_text('{"conn_type": "S3", "aws_access_key_id": "a", "aws_secret_access_key": "b"}')
    ce.engines.get_spark_session(str(path))
    conn = helpers["SparkHelper"].calls[0][1]["conn_conf"]
    assert isinstance(conn, S3ConnConf) and conn.aws_access_key_id == "a"


def test_spark_session_bad_connection(worker_ctx, helpers, tmp_path):
    with pytest.raises(ValueError, match="^Could not parse the connection param conn_conf$") as err:
        ce.engines.get_spark_session(str(tmp_path / "missing.json"))
    assert err.value.__cause__ is not None
    assert helpers["SparkHelper"].calls == []


def test_delete_spark_session_without_session(engine_log):
    assert ce.engines.delete_spark_session(1, x=2) is None
    assert engine_log.messages[0].startswith("There is no existing Spark session created by Halvora AI.")


@pytest.mark.parametrize("cpus, workers", [(16, 12), (10, 8), (8, 6), (4, 3), (3, 2), (2, 1), (1, 1), (None, 1)])
def test_dask_worker_count(monkeypatch, cpus, workers):
    import dask.distributed

    made = Recorder("client")
    monkeypatch.setattr(dask.distributed, "Client", made)
    monkeypatch.setattr("os.cpu_count", lambda: cpus)
    assert ce.DaskHelper.get_or_create_session(ConnConf("x"), {"a": 1}, {"b": 2}, False) == "client"
    assert made.calls == [((), {"n_workers": workers, "host": "127.0.0.1", "dashboard_address": "127.0.0.1:0"})]
    assert ce.DaskHelper._singleton_client == "client"


def test_dask_call_shape():
    with pytest.raises(TypeError):
        ce.DaskHelper.get_or_create_session(1, 2, 3, 4, 5)
    with pytest.raises(TypeError):
        ce.RapidsDaskHelper.update_dist_engine_job_description()
    assert ce.RapidsDaskHelper.update_dist_engine_job_description("x") is None


def test_rapids_dask_uses_a_cuda_cluster(monkeypatch):
    import types

    import dask.distributed

    clusters = []
    cuda = types.ModuleType("dask_cuda")
    cuda.LocalCUDACluster = lambda: clusters.append("cluster") or "cuda-cluster"
    monkeypatch.setitem(sys.modules, "dask_cuda", cuda)
    made = Recorder("gpu-client")
    monkeypatch.setattr(dask.distributed, "Client", made)
    ce.DaskHelper._singleton_client = "cpu-client"
    assert ce.RapidsDaskHelper.get_or_create_session() == "gpu-client"
    assert made.calls == [(("cuda-cluster",), {})] and clusters == ["cluster"]
    assert ce.DaskHelper._singleton_client == "cpu-client"


def test_real_local_dask_cluster(monkeypatch):
    monkeypatch.setattr("os.cpu_count", lambda: 2)
    client = ce.DaskHelper.get_or_create_session()
    try:
        assert len(client.scheduler_info()["workers"]) == 1
        assert client.submit(lambda x: x + 1, 41).result(timeout=30) == 42
        assert ce.DaskHelper._singleton_client is client
        # Only this machine reaches the scheduler, the workers and the dashboard, which is on a free port.
        workers = list(client.scheduler_info()["workers"])
        assert client.scheduler.address.startswith("tcp://127.0.0.1:")
        assert all(w.startswith("tcp://127.0.0.1:") for w in workers)
        dashboard = client.cluster.scheduler.http_server._sockets.values()
        assert [s.getsockname()[0] for s in dashboard] == ["127.0.0.1"]
        assert [s.getsockname()[1] for s in dashboard] != [8787]
    finally:
        client.close()
        client.cluster.close()


def test_dtype_map_of_a_frame():
    df = pd.DataFrame({"a": [1], "when": pd.to_datetime(["2024-01-01"]), 3: ["x"]})
    df["tz"] = df["when"].dt.tz_localize("UTC")
    dtypes = ce.DataFrameUtil.get_df_dtype_dict(df)
    assert dtypes == {"a": "int64", "when": "datetime64[ns]", 3: "object", "tz": "datetime64[ns, UTC]"}
    assert list(dtypes) == ["a", "when", 3, "tz"]
    assert ce.DataFrameUtil.get_df_dtype_dict(pd.DataFrame()) == {}
    dup = pd.DataFrame([[1, "x"]], columns=["c", "c"])
    assert ce.DataFrameUtil.get_df_dtype_dict(dup) == {"c": "object"}


@pytest.mark.parametrize("dtypes, kept, dates", [
    ({}, {}, None),
    ({"a": "int64", "b": "date", "c": "Datetime64", "d": "my_datetime"}, None, None),
    ({"x": "datetime64[ns]", 2: "datetime64[ns, UTC]"}, {}, ["x", 2]),
    ({"a": "object", "t": "datetime64[ns]", "b": "float64", "u": "datetime64[us]"}, {"a": "object", "b": "float64"},
     ["t", "u"]),
])
def test_split_dates(dtypes, kept, dates):
    before = dict(dtypes)
    new, found = ce.DataFrameUtil.split_dates(dtype_dict=dtypes)
    assert new == (dtypes if kept is None else kept) and new is not dtypes
    assert found == dates
    assert dtypes == before
    if kept:
        assert list(new) == list(kept)


def test_split_dates_docstring():
    assert ce.DataFrameUtil.split_dates.__doc__.splitlines()[0] == (
        "Filters out date columns from a dtype dict and returns two items:")
