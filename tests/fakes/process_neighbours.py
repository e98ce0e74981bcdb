"""Stand-ins for the neighbours of the process handle that may not be built
yet: the worker API manager (`node_api_glbl`) and the worksheet manager
(`WorksheetManager`), with the two worksheet requests they send.

They do what the process handle relies on, over a real `WebSocketClient` to
the fake worker, so the handle's requests travel the real protocol.  Once
the real modules are built, `install` leaves them in place.
"""
import importlib
import sys
import types

from halvoracore.core_types import OPResult
from halvoracore.wire_base import HLVRequest


def _ok(msg=None):
    return OPResult(success=True, msg=msg)


class LoopbackNodeApi:
    """node_api_glbl for one fake worker: a process is the fake's one process."""

    def __init__(self, worker, node):
        from halvoracore.node_socket import WebSocketClient

        self.worker, self.node, self.kills = worker, node, []
        self._client = WebSocketClient

    def create_process(self, node, pool=True):
        sock = self._client(node, process_id=self.worker.process_id, client_timeout_sec=5,
                            os_pid=20000 + self.worker.process_id)
        return sock, sock.process_id, _ok()

    def _socket(self, node, process_id, node_socket):
        assert node_socket is not None or (node is not None and process_id is not None), \
            "If no node_socket is provided Worker and process_id must be provided"
        return node_socket if node_socket is not None else self._client(node, process_id)

    def get_response(self, request, node=None, process_id=None, node_socket=None, reconnect=True,
                     auto_shutdown=True, compress=None):
        return self._socket(node, process_id, node_socket).api_get_response(request, reconnect, auto_shutdown,
                                                                             compress)

    def get_op_result(self, request, node=None, process_id=None, node_socket=None, reconnect=True,
                      auto_shutdown=True, compress=None):
        return self._socket(node, process_id, node_socket).api_get_op_result(request, reconnect, auto_shutdown,
                                                                              compress)

    def get_df(self, request, node=None, process_id=None, node_socket=None, reconnect=True,
               auto_shutdown=True, compress=None):
        return self._socket(node, process_id, node_socket).api_get_df(request, reconnect, auto_shutdown, compress)

    def kill_process(self, node, process_id, kill_async=True, process_uuid=None):
        self.kills.append((node, process_id, kill_async))
        return _ok()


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
        return _ok()


def _module(monkeypatch, name):
    try:
        return importlib.import_module(name), True
    except ImportError:
        module = types.ModuleType(name)
        monkeypatch.setitem(sys.modules, name, module)
        return module, False


def install(monkeypatch, worker, node):
    """Puts the stand-ins in place of the modules not built yet; returns the node API in use."""
    sheets, built = _module(monkeypatch, "halvoracore.sheetmgr")
    if not built:
        monkeypatch.setattr(sheets, "WorksheetManager", WorksheetManager, raising=False)
    api_module, built = _module(monkeypatch, "halvoracore.node_api")
    if built:
        return api_module.node_api_glbl
    api = LoopbackNodeApi(worker, node)
    monkeypatch.setattr(api_module, "node_api_glbl", api, raising=False)
    return api
