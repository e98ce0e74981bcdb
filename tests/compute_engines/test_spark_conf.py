"""The SparkConf a new session is built with, its precedence and its logs."""
import pyspark
import pyspark.pandas.config
import pyspark.sql
import pytest

from halvoracore import compute_engines as ce
from halvoracore.wire_base import ConnConf, S3ConnConf
from fakes.engines_spark_doubles import FakeSession, FakeSparkSession

SECRET = "f" * 64
JARS = "/opt/spark/jars/*"


@pytest.fixture
def spark(monkeypatch, worker_ctx):
    # A pure-Python SparkConf keeps insertion order, which is the order set.
    monkeypatch.setattr(pyspark.SparkContext, "_jvm", None)
    fake = FakeSparkSession()
    monkeypatch.setattr(pyspark.sql, "SparkSession", fake)
    options = []
    monkeypatch.setattr(pyspark.pandas.config, "set_option", lambda *a: options.append(a))
    monkeypatch.setattr(ce.SparkHelper, "is_spark_active_on_worker", staticmethod(lambda: False))
    monkeypatch.setattr(ce.SparkHelper, "generate_secret", staticmethod(lambda length=32: SECRET))
    fake.options = options
    return fake


def conf_of(session):
    return session.conf.getAll()


S3 = S3ConnConf(aws_access_key_id="AKIA-ID-123", aws_secret_access_key="SECRET-KEY-456",
                endpoint_url="http://minio:9000", aws_session_token="TOKEN-789")

BASE = [("spark.app.name", "halvora-spark-wn42"), ("spark.driver.extraClassPath", JARS)]
DRIVER = [("spark.submit.deployMode", "client"), ("spark.kubernetes.namespace", "team-ns"),
          ("spark.kubernetes.driver.pod.name", "hlv-pod-wn-wn42"),
          ("spark.driver.host", "hlv-svc-wn-wn42.team-ns.svc.cluster.local"),
          ("spark.authenticate", "true"), ("spark.authenticate.secret", SECRET)]

SCENARIOS = {
    "local": dict(dist=None, kwargs={}, conf=BASE + [("spark.ui.port", "4040")]),
    "local with storage and both dicts": dict(
        dist=None,
        kwargs=dict(conn_conf=S3, user_conf_dict={"spark.ui.port": "1", "u.flag": True},
                    extra_conf_dict={"spark.ui.port": 4050, "x.n": 4}),
        conf=BASE + [("spark.hadoop.fs.s3a.path.style.access", "true"),
                     ("spark.hadoop.fs.s3a.access.key", "AKIA-ID-123"),
                     ("spark.hadoop.fs.s3a.secret.key", "SECRET-KEY-456"),
                     ("spark.hadoop.fs.s3a.endpoint", "http://minio:9000"),
                     ("spark.hadoop.fs.s3a.session.token", "TOKEN-789"),
                     ("spark.ui.port", "4050"), ("u.flag", "True"), ("x.n", "4")]),
    "distributed, autoscaled, node selector": dict(
        dist={"image": "repo/img:1", "memory_mb": "8192", "cpu_units": 500, "initial_count": 2, "max_count": 0,
              "node_selector": "pool : gpu-nodes"},
        kwargs=dict(user_conf_dict={"spark.executor.instances": "7"},
                    extra_conf_dict={"spark.executor.memory": "1g"}),
        conf=BASE + [("spark.kubernetes.container.image", "repo/img:1"), ("spark.executor.extraClassPath", JARS),
                     ("spark.executor.instances", "2"), ("spark.ui.port", "4040")] + DRIVER +
             [("spark.kubernetes.executor.request.cores", "500m"), ("spark.kubernetes.memoryOverheadFactor", "0.1"),
              ("spark.executor.memory", "1g"), ("spark.dynamicAllocation.enabled", "true"),
              ("spark.dynamicAllocation.initialExecutors", "2"), ("spark.dynamicAllocation.minExecutors", "2"),
              ("spark.dynamicAllocation.maxExecutors", "0"), ("spark.kubernetes.node.selector.pool", "gpu-nodes")]),
    "distributed, default image, fixed count": dict(
        dist={"memory_mb": 2048, "cpu_units": 1000, "initial_count": 1},
        kwargs={},
        conf=BASE + [("spark.kubernetes.container.image", "halvora/spark-executor:24.8.0"),
                     ("spark.executor.extraClassPath", JARS), ("spark.ui.port", "4040")] + DRIVER +
             [("spark.kubernetes.executor.request.cores", "1000m"), ("spark.kubernetes.memoryOverheadFactor", "0.1"),
              ("spark.executor.memory", "1664m"), ("spark.executor.instances", "1"),
              ("spark.dynamicAllocation.enabled", "false")]),
}


@pytest.mark.parametrize("name", SCENARIOS)
def test_configuration_rows_in_order(spark, worker_ctx, name):
    case = SCENARIOS[name]
    worker_ctx.distributed_conf_dict = case["dist"]
    session = ce.SparkHelper.get_or_create_session(**case["kwargs"])
    assert conf_of(session) == case["conf"]
    steps = [call[0] for call in spark.calls]
    if case["dist"] is None:
        assert steps == ["appName", "config", "getOrCreate"]
    else:
        assert steps == ["appName", "master", "config", "getOrCreate"]
        assert spark.calls[1][1] == ("k8s://https://kubernetes.default.svc",)
    assert spark.calls[0][1] == ("halvora-spark-wn42",)
    assert spark.options == [("compute.ops_on_diff_frames", True)]
    assert ce.SparkHelper._singleton_session is session


def test_deployment_settings_are_class_attributes(spark, worker_ctx, monkeypatch):
    monkeypatch.setattr(ce.SparkHelper, "EXECUTOR_IMAGE_REPOSITORY", "registry.local/exec")
    monkeypatch.setattr(ce.SparkHelper, "K8S_API_SERVER", "https://10.0.0.1:6443")
    monkeypatch.setattr(ce.SparkHelper, "K8S_SERVICE_DNS_SUFFIX", ".svc.corp")
    worker_ctx.distributed_conf_dict = {"memory_mb": 2048, "cpu_units": 1, "initial_count": 1}
    conf = dict(conf_of(ce.SparkHelper.get_or_create_session()))
    assert conf["spark.kubernetes.container.image"] == "registry.local/exec:24.8.0"
    assert conf["spark.driver.host"] == "hlv-svc-wn-wn42.team-ns.svc.corp"
    assert spark.calls[1][1] == ("k8s://https://10.0.0.1:6443",)


def test_cached_session_ignores_arguments(spark, worker_ctx, engine_log):
    first = ce.SparkHelper.get_or_create_session(executing_in_user_session=False)
    engine_log.clear()
    again = ce.SparkHelper.get_or_create_session(conn_conf=S3, executing_in_user_session=True)
    assert again is first
    assert [r.getMessage() for r in engine_log.records] == [
        "Creating or getting Spark session", "Returning singleton Spark session that was created before"]
    assert ce.SparkHelper._executing_in_user_session is False


def test_other_connection_kinds_only_log(spark, engine_log):
    session = ce.SparkHelper.get_or_create_session(conn_conf=ConnConf("LOCAL_FILE"))
    assert conf_of(session) == SCENARIOS["local"]["conf"]
    assert "Connection info provided but this type of connection is not used for Spark Session." in engine_log.messages


OTHER_PROCESS = ("There is already a Spark session active on this Worker ({}), running on another process. Please "
                 "shut down the other process, delete the other Spark session (e.g. by closing an active worksheet), "
                 "or start a new separate Worker.")


@pytest.mark.parametrize("instance_id", ["wn42", None])
def test_spark_of_another_process_is_refused(spark, worker_ctx, monkeypatch, instance_id):
    worker_ctx.k8s_worker_node_instance_id = instance_id
    monkeypatch.setattr(ce.SparkHelper, "is_spark_active_on_worker", staticmethod(lambda: True))
    with pytest.raises(ce.SparkError) as err:
        ce.SparkHelper.get_or_create_session(executing_in_user_session=False)
    assert str(err.value) == OTHER_PROCESS.format(instance_id)
    assert isinstance(err.value, RuntimeError)
    assert ce.SparkHelper._singleton_session is None
    assert ce.SparkHelper._executing_in_user_session is False


def test_outside_kubernetes_stops_the_active_session_then_refuses(spark, worker_ctx):
    spark.active = FakeSession(pyspark.SparkConf())
    worker_ctx.is_k8s = False
    with pytest.raises(ce.SparkError, match="^Spark currently only runs on Halvora AI Kubernetes Workers$"):
        ce.SparkHelper.get_or_create_session()
    assert spark.active.stopped


def test_failing_active_session_is_logged_and_replaced(spark, engine_log):
    spark.active = FakeSession(None, stop_error=RuntimeError("stop broke"))
    session = ce.SparkHelper.get_or_create_session()
    assert session is ce.SparkHelper._singleton_session
    warnings = {r.getMessage(): r for r in engine_log.records if r.levelname == "WARNING"}
    assert set(warnings) == {"There is an active Spark session, will stop existing session and re-create",
                             "Could not read existing Spark session", "Could not stop existing Spark session"}
    assert "stop broke" in engine_log.text


@pytest.mark.parametrize("dist, error, text", [
    ({"memory_mb": 1, "cpu_units": 1}, AssertionError, ""),
    ({"initial_count": 1, "memory_mb": "lots", "cpu_units": 1}, ValueError, None),
    ({"initial_count": 1, "memory_mb": 1, "cpu_units": 1, "node_selector": "pool"}, ValueError,
     "Kubernetes node selector 'pool' is not correct. It must be in 'label: value' format"),
    ({"initial_count": 1, "memory_mb": 1, "cpu_units": 1, "node_selector": "a:b:c"}, ValueError,
     "Kubernetes node selector 'a:b:c' is not correct. It must be in 'label: value' format"),
])
def test_bad_distributed_configuration(spark, worker_ctx, dist, error, text):
    worker_ctx.distributed_conf_dict = dist
    with pytest.raises(error) as err:
        ce.SparkHelper.get_or_create_session()
    if text is not None:
        assert str(err.value) == text
    assert ce.SparkHelper._singleton_session is None


def test_missing_instance_id(spark, worker_ctx):
    worker_ctx.k8s_worker_node_instance_id = None
    with pytest.raises(AssertionError, match="^No Kubernetes instance id found$"):
        ce.SparkHelper.get_or_create_session()


def test_no_secret_reaches_the_debug_log(spark, worker_ctx, engine_log):
    active_conf = pyspark.SparkConf().set("spark.authenticate.secret", "OLD-SECRET-000").set("spark.app.name", "old")
    spark.active = FakeSession(active_conf)
    worker_ctx.distributed_conf_dict = {"memory_mb": 4300, "cpu_units": 250, "initial_count": 3, "max_count": 6}
    ce.SparkHelper.get_or_create_session(
        conn_conf=S3, executing_in_user_session=False,
        extra_conf_dict={"spark.db.password": "PW-111", "spark.vault.key": "VK-222",
                         "spark.gcs.credentials.json": "CRED-333", "spark.api.Token": "TK-444"})
    secrets = ["AKIA-ID-123", "SECRET-KEY-456", "TOKEN-789", SECRET, "OLD-SECRET-000",
               "PW-111", "VK-222", "CRED-333", "TK-444"]
    for record in engine_log.records:
        for secret in secrets:
            assert secret not in record.getMessage()
    listing = next(m for m in engine_log.messages if m.startswith("Creating new Spark context with config:\n"))
    assert "spark.hadoop.fs.s3a.endpoint: http://minio:9000\n" in listing
    assert "spark.hadoop.fs.s3a.secret.key: ********\n" in listing
    assert "spark.authenticate.secret: ********\n" in listing
    assert "spark.executor.memory: 3909m\n" in listing
    assert ("Enabling distributed Spark using executor settings:\nimage: halvora/spark-executor:24.8.0 \n"
            "memory mb: 4300 \ncpu units: 250 \ncount: 3 \nautoscale max: 6 ") in engine_log.messages
    assert "Existing Spark session conf:\n[('spark.authenticate.secret', '********'), ('spark.app.name', 'old')]" \
        in engine_log.messages


@pytest.mark.parametrize("max_count, shown, enabled", [
    (0, "not configured", "true"), (6, "6", "true"), (10 ** 20, "100000000000000000000", "true"),
    (None, "not configured", "false")])
def test_autoscale_maximum_in_the_executor_log(spark, worker_ctx, engine_log, max_count, shown, enabled):
    dist = {"memory_mb": 2048, "cpu_units": 1000, "initial_count": 1}
    if max_count is not None:
        dist["max_count"] = max_count
    worker_ctx.distributed_conf_dict = dist
    conf = dict(conf_of(ce.SparkHelper.get_or_create_session()))
    assert conf["spark.dynamicAllocation.enabled"] == enabled
    assert conf.get("spark.dynamicAllocation.maxExecutors") == (None if max_count is None else str(max_count))
    assert ("Enabling distributed Spark using executor settings:\nimage: halvora/spark-executor:24.8.0 \n"
            f"memory mb: 2048 \ncpu units: 1000 \ncount: 1 \nautoscale max: {shown} ") in engine_log.messages


def test_user_session_logs_no_listing(spark, engine_log):
    ce.SparkHelper.get_or_create_session(conn_conf=S3)
    assert not any(m.startswith("Creating new Spark context") for m in engine_log.messages)


def test_generate_secret():
    first, second = ce.SparkHelper.generate_secret(), ce.SparkHelper.generate_secret()
    assert len(first) == 64 and first != second
    assert set(first) <= set("0123456789abcdef")
    assert len(ce.SparkHelper.generate_secret(length=8)) == 16
