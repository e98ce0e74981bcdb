"""Activity entries, column view states and column statistics."""
from datetime import datetime

import pytest

from halvoracore.sheetdoc import ActivityLog, ActivityState, ActivityType, ColStats, ColViewStat


@pytest.mark.parametrize("enum_cls, names", [
    (ActivityType, ["SYS_LOG", "COMMENT"]), (ActivityState, ["IN_PROGRESS", "SUCCESSFUL", "WARNING", "ERROR"]),
])
def test_activity_enums(enum_cls, names):
    assert [m.name for m in enum_cls] == names
    assert all(m.value == m.name == str(m) and isinstance(m, str) for m in enum_cls)
    assert enum_cls.from_value(names[0].lower()) is enum_cls[names[0]]
    with pytest.raises(ValueError, match=f"^ERROR_X is not a valid <enum '{enum_cls.__name__}'>$"):
        enum_cls.from_value("ERROR_X")


def test_activity_type_from_value_refuses_a_state_name():
    with pytest.raises(ValueError, match="^ERROR is not a valid "):
        ActivityType.from_value(ActivityState.ERROR)


def test_activity_entry_defaults_and_explicit_nones():
    before = datetime.now()
    entry = ActivityLog()
    assert list(vars(entry)) == ["log_time", "activity_state", "activity_text", "activity_type", "activity_username"]
    assert before <= entry.log_time <= datetime.now()
    assert (entry.activity_state, entry.activity_text, entry.activity_type, entry.activity_username) == (
        ActivityState.SUCCESSFUL, None, ActivityType.SYS_LOG, None)
    assert entry.is_sys_log and not entry.is_comment
    cleared = ActivityLog(None, "t", None, "ann", "extra", more=1)
    assert cleared.activity_state is ActivityState.WARNING and cleared.activity_type is None
    assert not cleared.is_sys_log and not cleared.is_comment
    assert cleared.belongs_to("ann") and not cleared.belongs_to("Ann")
    assert ActivityLog(activity_type=ActivityType.COMMENT).is_comment


def test_activity_entry_rebuild(core_log):
    entry = ActivityLog.create_from_dict({"log_time": 10.5, "activity_state": "error", "activity_text": "x",
                                          "activity_type": "NOPE", "activity_username": None})
    assert entry.log_time == datetime.fromtimestamp(10.5)
    assert (entry.activity_state, entry.activity_type) == (ActivityState.ERROR, ActivityType.SYS_LOG)
    assert [r.levelname for r in core_log.records] == ["ERROR"]
    core_log.clear()
    empty = ActivityLog.create_from_dict({})
    assert empty.activity_state is ActivityState.SUCCESSFUL
    assert [r.levelname for r in core_log.records] == ["WARNING"] * 5
    assert ActivityLog.create_from_dict({"activity_state": None}).activity_state is ActivityState.SUCCESSFUL


def test_col_view_stat_defaults_and_rebuild(core_log):
    view = ColViewStat("a", 2, True, extra=1)
    assert vars(view) == {"col_name": "a", "view_index": 2, "is_hidden": True, "is_selected": False, "width": -1,
                          "select_order": -1}
    rebuilt = ColViewStat.create_from_dict({"col_name": "b", "width": None})
    assert (rebuilt.col_name, rebuilt.width) == ("b", -1)
    assert len(core_log.records) == 4
    core_log.clear()
    ColViewStat.create_from_dict({})
    assert len(core_log.records) == 6


def test_col_stats_keeps_bin_edges():
    stats = ColStats("c", {"mean": 1}, [1, 2], [0, 1, 2])
    assert vars(stats) == {"col_name": "c", "stats": {"mean": 1}, "hist_values": [1, 2], "bin_edges": [0, 1, 2],
                           "is_boolean_field": False}
    with pytest.raises(TypeError):
        ColStats("c", {}, [], [], False, "extra")
