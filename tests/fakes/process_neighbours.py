"""A stand-in for the worksheet manager (`WorksheetManager`) while it is not
built, with the two worksheet requests it sends.

It does what the process handle relies on, through the real worker API
manager to the fake worker, so the handle's requests travel the real
protocol.  Once the real module is built, `install` leaves it in place.
"""
import importlib
import sys
import types

from halvoracore.core_types import OPResult
from halvoracore.wire_base import HLVRequest


class LoadRequest(HLVRequest):
    conn_conf: dict = {}
    eng_conf: dict = {}


class RunStepsRequest(HLVRequest):
    step_dict_list: list = []
    reset_steps: bool = False


def _plain_steps(steps):
    import json

    from halvoracore.wire_messages import _conf_map

    return json.loads(json.dumps([vars(s) for s in steps], default=_conf_map))


class WorksheetManager:
    """What the process handle uses of the worksheet manager."""

    def __init__(self, sheetdoc=None, node=None, running_on_node=False, sampling_settings=None):
        from halvoracore.sheetdoc import Worksheet

        self.running_on_node = running_on_node
        self.sheetdoc = sheetdoc if sheetdoc is not None else Worksheet()
        self.node, self.node_socket, self.df_meta = node, None, None
        self.saved = []

    def _api(self):
        from halvoracore.node_api import node_api_glbl

        return node_api_glbl

    def load(self, conn_conf, node_eng_conf=None, encoding="utf-8", estimated_row_count=0, pool=True):
        from halvoracore.steps import Step, StepParam, StepType
        from halvoracore.wire_messages import _conf_map

        if self.node_socket is None:
            self.node_socket, _, result = self._api().create_process(node=self.node, pool=pool)
            if result.error:
                return result
        request = LoadRequest(conn_conf=_conf_map(conn_conf), eng_conf=_conf_map(node_eng_conf) or {})
        df, self.df_meta, result = self._api().get_df(request=request, node_socket=self.node_socket)
        if result.success:
            self.sheetdoc.load_df(df, Step(StepType.LOAD, {StepParam.CONN_CONF: conn_conf}))
        return result

    def run_step_list_on_node(self, step_list, reset_steps=False):
        request = RunStepsRequest(step_dict_list=_plain_steps(step_list), reset_steps=reset_steps)
        return self._api().get_op_result(node_socket=self.node_socket, request=request)

    def add_sys_log_success(self, success_log_message):
        from halvoracore.sheetdoc import ActivityLog, ActivityState

        self.sheetdoc.activity_log_list.append(
            ActivityLog(activity_text=success_log_message, activity_state=ActivityState.SUCCESSFUL))

    def get_steps_from_dict(self, step_dict_list):
        from halvoracore.steps import Step

        return [Step.create_from_dict(d) for d in step_dict_list]

    def update_steps(self, new_step_list):
        self.sheetdoc.step_list = new_step_list

    def save_sheetdoc(self, dest_conn_conf, include_data=True):
        self.saved.append(dest_conn_conf)
        return OPResult(success=True)


def install(monkeypatch):
    """Puts the stand-in in place of the worksheet manager when that is not built."""
    try:
        importlib.import_module("halvoracore.sheetmgr")
    except ImportError:
        module = types.ModuleType("halvoracore.sheetmgr")
        module.WorksheetManager = WorksheetManager
        monkeypatch.setitem(sys.modules, "halvoracore.sheetmgr", module)
