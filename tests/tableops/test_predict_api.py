"""The prediction step against a model API on a loopback HTTP server."""
import gzip
import io
import logging
import zlib

import lz4.frame
import pandas as pd
import pytest
import requests
from werkzeug.wrappers import Response

from halvoracore.tableops import TableopsC

DECODERS = {"lz4": lz4.frame.decompress, "gzip": gzip.decompress, "zlib": zlib.decompress, "deflate": zlib.decompress}
ENCODERS = {"lz4": lz4.frame.compress, "gzip": gzip.compress, "zlib": zlib.compress, "deflate": zlib.compress}
TOKEN = "s3cr3t-token-value"


class Model:
    """A model host: decodes the CSV body, answers one prediction per row (the sum of its numbers)."""

    def __init__(self, extra_columns=(), drop_rows=0, status=200):
        self.bodies, self.headers, self.urls = [], [], []
        self.extra_columns, self.drop_rows, self.status = extra_columns, drop_rows, status

    def __call__(self, request):
        self.headers.append(dict(request.headers))
        self.urls.append(request.url)
        algo = request.headers.get("content-encoding")
        raw = request.get_data()
        body = DECODERS[algo](raw) if algo else raw
        self.bodies.append(body)
        if self.status != 200:
            return Response("model is down", status=self.status)
        sent = pd.read_csv(io.BytesIO(body))
        reply = pd.DataFrame({"prediction": sent.select_dtypes("number").sum(axis=1)})
        for name in self.extra_columns:
            reply[name] = 0.5
        reply = reply.iloc[: len(reply) - self.drop_rows]
        text = reply.to_csv(index=False).encode()
        return Response(ENCODERS[algo](text) if algo else text, status=200)


@pytest.fixture
def model(httpserver):
    def serve(**kwargs):
        m = Model(**kwargs)
        httpserver.expect_request("/predict", method="POST").respond_with_handler(m)
        return m
    return serve


@pytest.fixture
def predict_step(make_step, httpserver):
    def make(**params):
        return make_step("PREDICT_API", PREDICT_API_URL=httpserver.url_for("/predict"), PREDICT_API_TOKEN=TOKEN,
                         **params)
    return make


def frame(rows):
    return pd.DataFrame({"a": range(rows), "b": [1.0] * rows})


@pytest.mark.parametrize("rows, params, sizes", [
    (2500, {}, [1250, 1250]),
    (1999, {}, [1999]),
    (0, {}, [0]),
    (10, {"PREDICT_API_BATCH_SIZE": 3}, [4, 3, 3]),
    (10, {"PREDICT_API_BATCH_SIZE": 50}, [10]),
])
def test_blocks_and_join(model, predict_step, rows, params, sizes):
    m = model()
    df = frame(rows)
    out = TableopsC._step_predict_with_api(df, predict_step(NEW_COLUMN_NAME="pred", **params))
    assert [len(b.splitlines()) - 1 for b in m.bodies] == sizes
    assert m.bodies[0].splitlines()[0] == b"a,b"
    assert list(out.columns) == ["a", "b", "pred"] and len(out) == rows
    assert out["pred"].tolist() == [i + 1.0 for i in range(rows)]
    assert list(df.columns) == ["a", "b"]


@pytest.mark.parametrize("algo", [None, "gzip"])
def test_predictions_come_back_as_the_model_wrote_them(httpserver, predict_step, algo):
    # Ids past 2**53 beside a gap, and doubles whose 17 digits pandas' fast parser misses.
    rows = ["9007199254740993", "", "-9223372036854775808"]
    scores = ["0.6233333333333335", "2.6233333333333335", "1.0000000000000002"]
    text = ("id,score\n" + "".join(f"{i},{s}\n" for i, s in zip(rows, scores))).encode()

    def answer(request):
        return Response(ENCODERS[algo](text) if algo else text, status=200)

    httpserver.expect_request("/predict", method="POST").respond_with_handler(answer)
    params = {"COMPRESSION_ALGO": algo} if algo else {}
    out = TableopsC._step_predict_with_api(frame(3), predict_step(NEW_COLUMN_NAME="pred", **params))
    assert out["pred"].tolist() == [9007199254740993, pd.NA, -9223372036854775808]
    assert out["pred_score"].tolist() == [float(s) for s in scores]


def test_headers_and_query(model, predict_step):
    m = model()
    step = predict_step(PREDICT_API_GROUND_TRUTH_COL="y & z")
    params_before = dict(step.step_params)
    TableopsC._step_predict_with_api(pd.DataFrame({"a": [1, 2], "y & z": [0, 1]}), step)
    assert m.urls[0].endswith("/predict?ground_truth_column=y%20%26%20z")
    assert m.bodies[0].splitlines()[0] == b"a,y & z,y & z"
    h = m.headers[0]
    assert (h["Authorization"], h["Content-Type"], h["Content-Disposition"]) == (
        f"Bearer {TOKEN}", "text/csv", "attachment; filename=data.csv")
    assert "Content-Encoding" not in h
    assert step.step_params == params_before


@pytest.mark.parametrize("algo", ["lz4", "zlib", "deflate", "gzip"])
def test_compressed_bodies_both_ways(model, predict_step, algo):
    m = model()
    out = TableopsC._step_predict_with_api(frame(4), predict_step(COMPRESSION_ALGO=algo))
    assert m.headers[0]["Content-Disposition"] == f"attachment; filename=data.csv.{algo}"
    assert m.headers[0]["Content-Encoding"] == algo
    assert out["prediction"].tolist() == [1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("params, header", [
    ({"COLUMN_LIST": ["b", "a"]}, b"b,a"),
    ({"COLUMN_LIST": ["a", "b"]}, b"a,b"),
    ({"COLUMN_LIST": ["a", "b"], "MODEL_COLUMN_LIST": ["m1", "m2"]}, b"m1,m2"),
    ({"COLUMN_LIST": ["a"], "PREDICT_API_GROUND_TRUTH_COL": "b", "MODEL_COLUMN_LIST": ["m1", "m2"]}, b"m1,m2"),
])
def test_sent_columns(model, predict_step, params, header):
    m = model()
    TableopsC._step_predict_with_api(frame(3), predict_step(**params))
    assert m.bodies[0].splitlines()[0] == header


def test_runs_leave_the_recorded_column_list_as_it_was(model, predict_step):
    m = model()
    step = predict_step(COLUMN_LIST=["a"], PREDICT_API_GROUND_TRUTH_COL="b")
    for _ in range(2):
        TableopsC._step_predict_with_api(frame(3), step)
    assert step.step_params["COLUMN_LIST"] == ["a"]
    assert [body.splitlines()[0] for body in m.bodies] == [b"a,b", b"a,b"]


@pytest.mark.parametrize("extra, name, columns", [
    ((), "pred", ["pred"]),
    (("score",), "pred", ["pred", "pred_score"]),
    (("s1", "s2"), "pred", ["pred", "s1", "s2"]),
    (("score",), None, ["prediction", "score"]),
])
def test_prediction_column_names(model, predict_step, extra, name, columns):
    model(extra_columns=extra)
    params = {} if name is None else {"NEW_COLUMN_NAME": name}
    out = TableopsC._step_predict_with_api(frame(2), predict_step(**params))
    assert list(out.columns) == ["a", "b", *columns]


def test_time_series_forecast_is_appended(httpserver, predict_step):
    seen = []

    def forecast(request):
        seen.append((request.url, request.get_data()))
        return Response("date,value\n2024-01-01/2024-01-31,10\n2024-02-01/2024-02-29,11\n")

    httpserver.expect_request("/predict", method="POST").respond_with_handler(forecast)
    df = pd.DataFrame({"day": pd.to_datetime(["2023-12-31"]), "sales": [9]})
    out = TableopsC._step_predict_with_api(df, predict_step(MODEL_FORECAST_HORIZON=2, COLUMN_LIST=["day"],
                                                           NEW_COLUMN_NAME="sales"))
    assert len(seen) == 1 and seen[0][0].endswith("/predict?fh=2") and seen[0][1] == b""
    assert out["day"].tolist() == [pd.Timestamp(d) for d in ("2023-12-31", "2024-01-31", "2024-02-29")]
    assert out["sales"].tolist() == [9, 10, 11]


def test_time_series_takes_one_date_column(httpserver, predict_step):
    httpserver.expect_request("/predict").respond_with_data("date,value\n2024-01-01,1\n")
    with pytest.raises(AssertionError, match=r"^Time series forecasting prediction only uses date \(1\) column\. "
                                             r"2 columns were provided\.$"):
        TableopsC._step_predict_with_api(frame(1), predict_step(MODEL_FORECAST_HORIZON=1))


def test_failed_status_is_tried_three_times(httpserver, model, predict_step):
    model(status=500)
    with pytest.raises(ConnectionError) as caught:
        TableopsC._step_predict_with_api(frame(2), predict_step())
    assert len(httpserver.log) == 3
    assert str(caught.value) == "Could not predict using API. Status: 500  model is down"


@pytest.mark.parametrize("host, noted", [("localhost", True), ("127.0.0.1", False)])
def test_not_found_note_for_the_local_deployment(httpserver, make_step, host, noted):
    httpserver.expect_request("/predict").respond_with_data("no such model", status=404)
    url = f"http://{host}:{httpserver.port}/predict"
    with pytest.raises(ConnectionError) as caught:
        TableopsC._step_predict_with_api(frame(1), make_step("PREDICT_API", PREDICT_API_URL=url,
                                                              PREDICT_API_TOKEN=TOKEN))
    message = str(caught.value)
    assert message.startswith("Could not predict using API. Status: 404 ") and message.endswith(" no such model")
    assert ("\n\nIMPORTANT NOTE: For local desktop k8s deployments" in message) is noted
    assert message.endswith("(or localhost)\n\n no such model") is noted


def test_client_errors_are_retried_then_raised_unchanged(monkeypatch, model, predict_step):
    m = model()
    real_post, calls = requests.post, []

    def flaky(*args, **kwargs):
        calls.append(kwargs)
        if len(calls) <= failures:
            raise requests.ConnectionError("refused")
        return real_post(*args, **kwargs)

    monkeypatch.setattr(requests, "post", flaky)
    failures = 2
    assert TableopsC._step_predict_with_api(frame(2), predict_step())["prediction"].tolist() == [1.0, 2.0]
    assert len(m.bodies) == 1 and calls[0]["timeout"] == 10 and calls[0]["verify"] is True
    calls.clear()
    failures = 3
    with pytest.raises(requests.ConnectionError, match="^refused$"):
        TableopsC._step_predict_with_api(frame(2), predict_step())
    assert len(calls) == 3


def test_connection_settings_reach_the_client(monkeypatch, model, predict_step):
    from halvoracore.core_settings import core_settings_glbl

    model()
    real_post, seen = requests.post, []
    monkeypatch.setattr(core_settings_glbl, "get_requests_proxy_settings", lambda: ({}, False))
    monkeypatch.setattr(requests, "post", lambda *a, **kw: seen.append(kw) or real_post(*a, **{**kw, "verify": True}))
    TableopsC._step_predict_with_api(frame(1), predict_step())
    assert (seen[0]["proxies"], seen[0]["verify"]) == ({}, False)


@pytest.mark.parametrize("params, message", [
    ({"COMPRESSION_ALGO": "bzip2"}, "bzip2 compression algorithm is not supported"),
    ({"COMPRESSION_ALGO": None}, "None compression algorithm is not supported"),
    ({"COLUMN_LIST": ["a", "b"], "MODEL_COLUMN_LIST": ["m1"]}, ""),
])
def test_checks_before_any_request(httpserver, predict_step, params, message):
    with pytest.raises(AssertionError) as caught:
        TableopsC._step_predict_with_api(frame(2), predict_step(**params))
    assert str(caught.value) == message and len(httpserver.log) == 0


def test_token_is_required(make_step, httpserver):
    step = make_step("PREDICT_API", PREDICT_API_URL=httpserver.url_for("/predict"))
    with pytest.raises(AssertionError, match="^PREDICT_API_TOKEN must be provided$"):
        TableopsC._step_predict_with_api(frame(1), step)


def test_short_reply_is_refused(model, predict_step):
    model(drop_rows=1)
    with pytest.raises(AssertionError, match="^Data chunk sent for prediction, and prediction result row count "
                                             "must be the same$"):
        TableopsC._step_predict_with_api(frame(1000), predict_step())


def test_token_never_reaches_the_log(halvora_caplog, httpserver, model, predict_step):
    halvora_caplog.set_level(logging.DEBUG)
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    model(status=500)
    with pytest.raises(ConnectionError) as caught:
        TableopsC._step_predict_with_api(frame(3), predict_step())
    assert TOKEN not in str(caught.value)
    httpserver.clear_all_handlers()
    model()
    TableopsC._step_predict_with_api(frame(3), predict_step())
    assert "Prediction head: " in halvora_caplog.text
    assert TOKEN not in halvora_caplog.text


def test_token_a_header_cannot_carry_is_refused_without_quoting_it(predict_step, httpserver):
    step = predict_step()
    step.step_params[next(k for k in step.step_params if k.name == "PREDICT_API_TOKEN")] = TOKEN + "\r\nX-A: b"
    with pytest.raises(ValueError) as caught:
        TableopsC._step_predict_with_api(frame(1), step)
    assert TOKEN not in str(caught.value) and len(httpserver.log) == 0


def test_token_with_a_leading_blank_is_sent_as_it_is(model, predict_step):
    m = model()
    step = predict_step()
    step.step_params[next(k for k in step.step_params if k.name == "PREDICT_API_TOKEN")] = " " + TOKEN
    TableopsC._step_predict_with_api(frame(1), step)
    assert m.headers[0]["Authorization"] == "Bearer  " + TOKEN


def test_a_host_echoing_the_request_never_shows_the_token(httpserver, predict_step, caplog):
    def echo(request):
        return Response(f"bad request; headers were: {dict(request.headers)}", status=400)

    httpserver.expect_request("/predict", method="POST").respond_with_handler(echo)
    with caplog.at_level(logging.DEBUG), pytest.raises(ConnectionError) as caught:
        TableopsC._step_predict_with_api(frame(2), predict_step())
    message = str(caught.value)
    assert message.startswith("Could not predict using API. Status: 400 ") and "***" in message
    for shown in (message, caplog.text):
        assert TOKEN not in shown and TOKEN[:8] not in shown and TOKEN[-8:] not in shown
