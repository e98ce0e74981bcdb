"""Column values and statistics, and the column view order."""
import logging

import numpy as np
import pandas as pd
import pytest

from halvoracore.sheetdoc import ColViewStat
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf


def with_frame(df, **kw):
    m = WorksheetManager(**kw)
    m.load(InMemoryConnConf(df=df))
    return m


@pytest.mark.parametrize("rows, expected", [(2, [3, 1]), (10, [3, 1, 2]), (0, [])])
def test_unique_values_in_first_seen_order(rows, expected):
    m = with_frame(pd.DataFrame({"v": [3, 1, 3, 2]}))
    assert list(m.get_unique_values("v", rows)) == expected
    assert m.get_unique_values_count("v") == 3


def test_missing_value_counts_as_a_value_but_not_in_the_count():
    m = with_frame(pd.DataFrame({"v": [1, None, 1]}))
    values = m.get_unique_values("v", 10)
    assert len(values) == 2 and np.isnan(values[1]) and m.get_unique_values_count("v") == 1
    with pytest.raises(KeyError):
        m.get_unique_values("nope", 1)


def test_stats_of_a_boolean_column():
    stats = with_frame(pd.DataFrame({"b": [True, False, True]})).get_col_stats("b")
    assert stats.is_boolean_field and stats.col_name == "b"
    assert stats.stats["mean"] == pytest.approx(2 / 3) and (stats.stats["min"], stats.stats["max"]) == (0, 1)
    assert list(stats.hist_values) == [1, 0, 0, 0, 0, 0, 0, 0, 0, 2]
    assert np.allclose(stats.bin_edges, np.linspace(0, 1, 11))


@pytest.mark.parametrize("values, edges, counts", [
    ([5, 5, 5], np.linspace(4.5, 5.5, 11), [0, 0, 0, 0, 0, 3, 0, 0, 0, 0]),
    ([np.nan, np.nan], np.linspace(0, 1, 11), [0] * 10),
])
def test_histogram_edges(values, edges, counts):
    stats = with_frame(pd.DataFrame({"v": values})).get_col_stats("v")
    assert np.allclose(stats.bin_edges, edges) and list(stats.hist_values) == counts
    assert not stats.is_boolean_field


@pytest.mark.parametrize("col", ["text", "nope"])
def test_no_stats_for_text_or_missing_columns(col, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    m = with_frame(pd.DataFrame({"text": ["a", "b"]}))
    assert m.get_col_stats(col) is None
    assert [r.getMessage() for r in halvora_caplog.records] == [f"Could not generate histogram for column {col}"]


def views(m):
    return [(v.col_name, v.view_index) for v in m.sheetdoc.col_view_stat_list]


@pytest.mark.parametrize("before, after", [
    ([0, 5, 3], [0, 2, 1]), ([0, 1, 1, 2], [0, 1, 2, 3]), ([3, 3, 1], [1, 2, 0]), ([2, 0, 2], [1, 0, 2]),
    ([0, 0, 0], [0, 1, 2]), ([5], [0]), ([-1, -1], [-1, 1]), ([], []),
])
def test_reorder(manager, before, after):
    manager.sheetdoc.col_view_stat_list = [ColViewStat(col_name=str(i), view_index=v) for i, v in enumerate(before)]
    manager.reorder_col_view_index()
    assert [v.view_index for v in manager.sheetdoc.col_view_stat_list] == after


def test_refresh_keeps_known_columns_and_fits_new_ones_in():
    m = with_frame(pd.DataFrame(columns=["a", "b", "c"]))
    hidden = ColViewStat(col_name="c", view_index=0, is_hidden=True)
    former = m.sheetdoc.col_view_stat_list = [hidden, ColViewStat(col_name="a", view_index=1)]
    m.refresh_col_view_stat()
    assert views(m) == [("a", 1), ("b", 2), ("c", 0)] and m.sheetdoc.col_view_stat_list[2] is hidden
    assert len(former) == 2
    m.sheetdoc.df = pd.DataFrame(columns=["a", "b"])
    m.refresh_col_view_stat()
    assert views(m) == [("a", 0), ("b", 1)]


def test_reset_rebuilds_in_place_and_worker_keeps_no_view():
    m = with_frame(pd.DataFrame(columns=["x", "y"]))
    held = m.sheetdoc.col_view_stat_list
    m.reset_col_view_stat_list()
    assert m.sheetdoc.col_view_stat_list is held and views(m) == [("x", 0), ("y", 1)]
    on_node = with_frame(pd.DataFrame(columns=["x"]), running_on_node=True)
    on_node.reset_col_view_stat_list()
    on_node.refresh_col_view_stat()
    assert on_node.sheetdoc.col_view_stat_list == []


def test_duplicate_labels_hit_the_pass_limit(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    m = with_frame(pd.DataFrame([[1, 2]], columns=["a", "a"]))
    m.sheetdoc.col_view_stat_list = [ColViewStat(col_name="a", view_index=0)]
    m.refresh_col_view_stat()
    assert "Could not exit loop.." in [r.getMessage() for r in halvora_caplog.records]


def test_none_view_index_raises(manager):
    manager.sheetdoc.col_view_stat_list = [ColViewStat(col_name="a", view_index=1), ColViewStat(col_name="b")]
    with pytest.raises(TypeError):
        manager.reorder_col_view_index()
