"""Replies that do not add up: malformed footers, results that are missing,
frames cut short, and large frames, which are read in parts."""
import io
import os

import lz4.frame
import numpy as np
import pandas as pd
import pytest

from fakes.worker_wire import NO_BODY, TAG, frame, result_footer
from halvoracore.wire_messages import GetDFRequest, RunStepsRequest

DF_ERR = "Could not run GetDF API to receive df. Error: "


def df_footer(meta):
    return {"CUSTOM_RESPONSE_DICT": {"DF_META": meta}}


@pytest.mark.parametrize("reply, error", [
    (frame(NO_BODY, result_footer("bogus")), 'The reply\'s footer has OP_RESULT "bogus", which is not a result status'),
    (frame(NO_BODY, {"OP_RESULT": 7}), "The reply's footer has OP_RESULT 7, which is not a result status"),
    ("a,b\n1,2\n" + TAG + "null" + TAG, "The reply's footer is not a JSON object: null"),
    ("a,b\n1,2\n" + TAG + "[1]" + TAG, "The reply's footer is not a JSON object: [1]"),
    (frame("a,b\n1,2\n", df_footer({"DF_DTYPE": ["a"]})),
     'The frame reply\'s DF_DTYPE is not a map of column names to type names: ["a"]'),
    (frame("a,b\n1,2\n", df_footer({"DF_DTYPE": {"a": 5}})),
     "The frame reply's DF_DTYPE gives column \"a\" the type 5, which is not a type name"),
    (frame("a,b\n1,2\n", df_footer([])), "The frame reply's DF_META is not a JSON object: []"),
    (frame("a,b\n1,2\n", {"CUSTOM_RESPONSE_DICT": "DF_META"}),
     'The frame reply\'s CUSTOM_RESPONSE_DICT is not a JSON object: "DF_META"'),
    (frame("a,b\n1,2\n3,", df_footer({})), "The frame reply is cut short: its CSV text does not end with a whole row"),
    (frame('a,b\n1,"two\nlines', df_footer({})),
     "The frame reply is cut short: its CSV text does not end with a whole row"),
])
def test_malformed_frame_replies_name_what_is_wrong(client, worker, reply, error):
    worker.script.append([reply])
    df, _, result = client.api_get_df(GetDFRequest())
    assert df is None and result.error and result.msg == DF_ERR + error
    assert result.details.startswith("ValueError: " + error)


@pytest.mark.parametrize("reply, compression", [
    (frame(NO_BODY, {"DF_META": {}, "COMPRESSION": "zip"}), "AssertionError"),
    (frame(NO_BODY, df_footer(None)), "ValueError"),
])
def test_malformed_replies_the_client_reports_as_ever(client, worker, reply, compression):
    worker.script.append([reply])
    df, _, result = client.api_get_df(GetDFRequest())
    assert df is None and result.msg == DF_ERR and result.details.startswith(compression + ": \n")


@pytest.mark.parametrize("reply, error_type", [
    (NO_BODY, "ValueError: The reply carries no result: it has no footer with OP_RESULT"),
    (frame(NO_BODY, {"CUSTOM_RESPONSE_DICT": {}}), "ValueError: The reply carries no result"),
    (frame(NO_BODY, result_footer("bogus")), "ValueError: The reply's footer has OP_RESULT"),
])
def test_op_result_replies_without_a_readable_result_fail(client, worker, reply, error_type):
    worker.script.append([reply])
    result = client.api_get_op_result(RunStepsRequest())
    assert result.error and result.msg == "Could not run RunSteps API (ValueError)"
    assert result.details.startswith(error_type)


def test_a_frame_cut_at_a_row_inside_an_lz4_body_is_refused(client, worker):
    csv = pd.DataFrame({"n": range(1000), "s": ["x, \"y\""] * 1000}).to_csv(index=False)
    body = lz4.frame.compress(csv[: len(csv) // 2 + 3].encode())
    footer = {"IS_STR_BEFORE_COMPRESSION": True, "COMPRESSION": "lz4", **df_footer({"DF_WORKER_ROWS": 1000})}
    worker.script.append([frame(body, footer)])
    df, meta, result = client.api_get_df(GetDFRequest())
    assert df is None and meta == {"DF_WORKER_ROWS": 1000} and result.msg.endswith("does not end with a whole row")


def awkward_frame(rows):
    """Texts with commas, quotes and line ends that cross any cut, gaps, flags and dates."""
    rng = np.random.default_rng(3)
    notes = np.array(['plain', 'with, comma', 'say "hi"', 'two\nlines', '"quoted"\r\nstart', ''])
    price = rng.uniform(0, 1000, rows)
    price[rng.integers(0, rows, rows // 20)] = np.nan
    return pd.DataFrame({
        "note": notes[rng.integers(0, len(notes), rows)], "n": rng.integers(-10**15, 10**15, rows),
        "price": price, "ok": rng.integers(0, 2, rows).astype(bool), "small": rng.integers(0, 100, rows).astype("int8"),
        "day": np.datetime64("2021-03-04T05:06:07") + rng.integers(0, 10**8, rows).astype("timedelta64[s]"),
    })


def fetch(client, worker, csv, dtypes):
    worker.script.append([frame(csv, {**result_footer(), **df_footer({"DF_DTYPE": dtypes})})])
    return client.api_get_df(GetDFRequest())


@pytest.fixture(scope="module")
def large():
    df = awkward_frame(200_000)
    return df, df.to_csv(index=False), {c: str(t) for c, t in df.dtypes.items()}


def whole_read(csv, dtypes):
    types = {c: t for c, t in dtypes.items() if not t.startswith("datetime")}
    dates = [c for c, t in dtypes.items() if t.startswith("datetime")]
    return pd.read_csv(io.StringIO(csv), dtype=types, parse_dates=dates or False, float_precision="round_trip")


@pytest.mark.parametrize("change, in_parts", [
    ("as sent", True), ("a date that is none", True), ("a category column", False), ("a column without a type", False)])
def test_large_frames_read_as_a_whole_read_reads_them(client, worker, large, monkeypatch, change, in_parts):
    joins = []
    monkeypatch.setattr(pd, "concat", lambda *a, concat=pd.concat, **k: joins.append(1) or concat(*a, **k))
    _, csv, dtypes = large
    dtypes = dict(dtypes)
    if change == "a category column":
        dtypes["note"] = "category"
    elif change == "a column without a type":
        del dtypes["small"]
    elif change == "a date that is none":
        at = csv.rindex("2021-")
        csv = csv[:at] + "not a day" + csv[at + 19:]
    df, _, result = fetch(client, worker, csv, dtypes)
    assert result.success and bool(joins) == (in_parts and os.cpu_count() > 1)
    pd.testing.assert_frame_equal(df, whole_read(csv, dtypes), check_exact=True)


def test_large_frame_with_an_unreadable_row_fails_as_a_whole_read(client, worker, large):
    _, csv, dtypes = large
    csv += "x,1,2.5,True,1,2021-01-01,one too many\n"
    df, _, result = fetch(client, worker, csv, dtypes)
    with pytest.raises(ValueError) as whole:
        whole_read(csv, dtypes)
    assert df is None and result.msg == DF_ERR + str(whole.value)
