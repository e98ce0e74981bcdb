"""Session creation and upkeep on one real local Spark session."""
import pyspark.sql
import pytest

from halvoracore import compute_engines as ce
from halvoracore.wire_base import S3ConnConf

SMALL = {"spark.master": "local[1]", "spark.driver.memory": "512m", "spark.sql.shuffle.partitions": "1"}
NO_UI = {"spark.ui.enabled": "false"}


@pytest.fixture(scope="module")
def real_spark():
    yield
    active = pyspark.sql.SparkSession.getActiveSession()
    if active is not None:
        active.stop()


def test_session_lifecycle(real_spark, worker_ctx, monkeypatch, engine_log):
    monkeypatch.setattr(ce.SparkHelper, "is_spark_active_on_worker", staticmethod(lambda: False))
    conn = S3ConnConf(aws_access_key_id="AK-REAL-1", aws_secret_access_key="SK-REAL-2", endpoint_url="http://s3:9000")
    session = ce.SparkHelper.get_or_create_session(conn_conf=conn, user_conf_dict=SMALL, extra_conf_dict=NO_UI,
                                                   executing_in_user_session=False)
    assert ce.SparkHelper.get_or_create_session() is session
    conf = session.sparkContext.getConf()
    assert conf.get("spark.app.name") == "halvora-spark-wn42"
    assert conf.get("spark.hadoop.fs.s3a.endpoint") == "http://s3:9000"
    assert session.range(3).count() == 3

    same = ce.SparkHelper.update_hadoop_conf({"fs.s3a.secret.key": "SK-NEW-3", "fs.s3a.endpoint": "http://e",
                                              "my.none": None})
    assert same is session
    hadoop = session.sparkContext._jsc.hadoopConfiguration()
    assert (hadoop.get("fs.s3a.secret.key"), hadoop.get("my.none")) == ("SK-NEW-3", "None")
    assert "Updating Spark hadoop context with config:\nfs.s3a.secret.key: ********\nfs.s3a.endpoint: http://e\n" \
           "my.none: None\n" in engine_log.messages
    for secret in ("AK-REAL-1", "SK-REAL-2", "SK-NEW-3"):
        assert secret not in engine_log.text

    ce.SparkHelper.update_dist_engine_job_description("nightly load")
    assert session.sparkContext.getLocalProperty("spark.job.description") == "nightly load"

    assert ce.engines.delete_spark_session() is None
    assert ce.SparkHelper._singleton_session is None
    assert "Deleted Spark session" in engine_log.messages
    with pytest.raises(AssertionError, match="^No Spark session found$"):
        ce.SparkHelper.update_dist_engine_job_description("x")


def test_user_session_is_replaced(real_spark, worker_ctx, monkeypatch, engine_log):
    monkeypatch.setattr(ce.SparkHelper, "is_spark_active_on_worker", staticmethod(lambda: False))
    builder = pyspark.sql.SparkSession.builder
    for key, value in {**SMALL, **NO_UI}.items():
        builder = builder.config(key, value)
    users = builder.appName("users-own").getOrCreate()
    session = ce.SparkHelper.get_or_create_session(user_conf_dict=SMALL, extra_conf_dict=NO_UI)
    assert session.sparkContext.appName == "halvora-spark-wn42"
    assert "There is an active Spark session, will stop existing session and re-create" in engine_log.messages
    assert users.sparkContext._jsc is None or users.sparkContext is not session.sparkContext


def test_update_hadoop_conf_makes_a_default_session(real_spark, worker_ctx, monkeypatch, engine_log):
    # With no session held, the defaults apply: a user session, no listing.
    monkeypatch.setattr(ce.SparkHelper, "is_spark_active_on_worker", staticmethod(lambda: False))
    ce.SparkHelper._executing_in_user_session = False
    session = ce.SparkHelper.update_hadoop_conf({"fs.s3a.path.style.access": "true"})
    assert ce.SparkHelper._singleton_session is session
    assert ce.SparkHelper._executing_in_user_session is True
    assert not any(m.startswith("Updating Spark hadoop context") for m in engine_log.messages)
    ce.SparkHelper.delete_session()
