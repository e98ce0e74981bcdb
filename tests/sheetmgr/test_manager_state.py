"""Construction, the activity log entries and the results that end operations."""
import pytest

from halvoracore.sampling import SamplingSettings
from halvoracore.sheetdoc import Worksheet
from halvoracore.sheetmgr import WorksheetManager


def test_new_manager_holds_a_fresh_worksheet_and_contacts_nothing():
    a, b = WorksheetManager(), WorksheetManager(node="n")
    assert a.sheetdoc.sheetdoc_uuid != b.sheetdoc.sheetdoc_uuid
    assert (a.node, a.node_socket, a.running_on_node, a.df_meta, a.process_uuid, a.tab_name) == (
        None, None, False, None, None, None)
    assert b.node == "n" and b.node_socket is None
    assert a.disk_file is not b.disk_file and a.timer is not b.timer and a.logger is b.logger
    assert a.logger.name == "halvora.core"
    assert a.sheetdoc.step_list == [] and a.sheetdoc.activity_log_list == []


def test_given_worksheet_is_shared_and_takes_the_sampling_settings():
    doc, settings = Worksheet(), SamplingSettings(sampling_method="TOP")
    m = WorksheetManager(doc, None, False, settings)
    m.add_comment("hello")
    assert m.sheetdoc is doc and doc.sampling_settings is settings and len(doc.activity_log_list) == 1
    assert WorksheetManager(sampling_settings=settings).sheetdoc.sampling_settings is settings


def test_subclass_supplies_the_worksheet():
    class Mine(WorksheetManager):
        @staticmethod
        def create_worksheet():
            doc = Worksheet()
            doc.sheetdoc_name = "mine"
            return doc

    assert Mine().sheetdoc.sheetdoc_name == "mine"


@pytest.mark.parametrize("op, state, kind", [
    ("add_sys_log_loading_success", "SUCCESSFUL", "SYS_LOG"),
    ("add_sys_log_success", "SUCCESSFUL", "SYS_LOG"),
    ("add_sys_log_err", "ERROR", "SYS_LOG"),
    ("add_comment", "SUCCESSFUL", "COMMENT"),
])
def test_entries(manager, op, state, kind):
    getattr(manager, op)("T")
    entry = manager.sheetdoc.activity_log_list[-1]
    assert (entry.activity_state.value, entry.activity_type.value, entry.activity_text) == (state, kind, "T")
    assert entry.activity_username == manager._current_username


@pytest.mark.parametrize("ok, msg, details, entry", [
    (True, "M", None, "M"),
    (True, "M", "", "M"),
    (False, "M", "D", "M\nDetails: D"),
    (True, None, None, "None"),
])
def test_results_write_the_entry_and_keep_the_arguments(manager, ok, msg, details, entry, texts):
    result = (manager.success if ok else manager.error)(msg, details)
    assert (result.success, result.error, result.msg, result.details) == (ok, not ok, msg, details)
    assert texts(manager) == [("SUCCESSFUL" if ok else "ERROR", "SYS_LOG", entry)]


def test_without_worksheet_every_entry_raises(manager):
    manager.sheetdoc = None
    for call in (lambda: manager.add_comment("x"), manager.success, manager.error,
                 lambda: manager.has_others_comment_in_activities):
        with pytest.raises(AssertionError):
            call()


def test_others_comment(manager):
    me = manager._current_username
    assert not manager.has_others_comment_in_activities
    manager.add_sys_log_success("sys")
    manager.add_comment("mine")
    manager.sheetdoc.activity_log_list[0].activity_username = "someone"  # a system entry: ignored
    assert not manager.has_others_comment_in_activities
    manager.add_comment("theirs")
    manager.sheetdoc.activity_log_list[-1].activity_username = me.upper() if me != me.upper() else me + "x"
    assert manager.has_others_comment_in_activities
    manager.sheetdoc.activity_log_list[-1].activity_username = None
    assert manager.has_others_comment_in_activities
