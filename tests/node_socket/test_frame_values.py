"""Frame replies give every value the worker sent: a U+FEFF that begins a
part of a body read in parts, and durations of the listed types."""
import os

import numpy as np
import pandas as pd
import pytest

from fakes.worker_wire import frame, result_footer
from halvoracore.wire_messages import GetDFRequest

DF_ERR = "Could not run GetDF API to receive df. Error: "


def fetch(client, worker, csv, dtypes):
    footer = {**result_footer(), "CUSTOM_RESPONSE_DICT": {"DF_META": {"DF_DTYPE": dtypes}}}
    worker.script.append([frame(csv, footer)])
    return client.api_get_df(GetDFRequest())


@pytest.mark.skipif(os.cpu_count() < 2, reason="a body is read in parts only with more than one core")
def test_a_large_body_read_in_parts_keeps_each_leading_bom(client, worker, monkeypatch):
    joins = []
    monkeypatch.setattr(pd, "concat", lambda *a, concat=pd.concat, **k: joins.append(1) or concat(*a, **k))
    rows = 400_000
    # Unquoted, as a worker's writer leaves a text without commas, quotes or line ends.
    sent = pd.DataFrame({"note": ["\ufeff" + "x" * (i % 29) for i in range(rows)], "n": np.arange(rows)})
    df, _, result = fetch(client, worker, sent.to_csv(index=False), {"note": "object", "n": "int64"})
    assert result.success and joins
    pd.testing.assert_frame_equal(df, sent, check_exact=True)


def test_durations_take_their_listed_types(client, worker):
    sent = pd.DataFrame({"took": pd.to_timedelta(["1 days 02:03:04.000005", None, "-3s"]),
                         "secs": pd.to_timedelta([1, 2, None], unit="s").astype("timedelta64[s]"),
                         "n": [1, 2, 3]})
    dtypes = {c: str(t) for c, t in sent.dtypes.items()}
    assert dtypes["took"] == "timedelta64[ns]" and dtypes["secs"] == "timedelta64[s]"
    df, _, result = fetch(client, worker, sent.to_csv(index=False), dtypes)
    assert result.success, result.msg
    pd.testing.assert_frame_equal(df, sent, check_exact=True)


def test_a_duration_that_does_not_parse_fails_the_fetch(client, worker):
    df, meta, result = fetch(client, worker, "took\n1 days\nsoon\n", {"took": "timedelta64[ns]"})
    assert df is None and meta == {"DF_DTYPE": {"took": "timedelta64[ns]"}}
    assert result.error and result.msg.startswith(DF_ERR) and "soon" in result.msg
