"""Doubles of the modules that regions and workers call by name: the worker
API manager, the cloud manager, the process handle, the transfer manager and
the tunnels (connections and add-ons are the real ones).  The browser is
recorded, never opened.

`install(monkeypatch)` sets the doubles into those modules for a test (a
module not built yet is stood in for) and returns a namespace with them;
they record what reached them.
"""
import types

from halvoracore.core_types import OPResult
from tests.fakes.stand_ins import set_neighbour


def ok(msg=None):
    return OPResult(success=True, msg=msg)


def failed(msg="refused", details=None):
    return OPResult(error=True, msg=msg, details=details)


class NodeApi:
    """node_api_glbl: launches, waits, terminations and worker processes."""

    def __init__(self):
        self.calls = []
        self.launched = None          # the node launch_node answers, built by the test
        self.launch_result = ok("Started new Worker")
        self.ready = True
        self.terminate_result = ok()
        self.process_result = ok()
        self.sockets = []
        self.op_results = []          # answers of get_op_result, in order
        self.responses = []           # answers of get_response, in order

    def launch_node(self, **kw):
        self.calls.append(("launch_node", kw))
        return self.launched, self.launch_result

    def wait_until_node_to_be_ready(self, **kw):
        self.calls.append(("wait_until_node_to_be_ready", kw))
        if isinstance(self.ready, BaseException):
            raise self.ready
        return self.ready

    def terminate_node(self, **kw):
        self.calls.append(("terminate_node", kw))
        if isinstance(self.terminate_result, BaseException):
            raise self.terminate_result
        return self.terminate_result

    def create_process(self, node, pool=True):
        socket = Socket(len(self.sockets) + 10)
        self.calls.append(("create_process", node, pool))
        if self.process_result.error:
            return None, -1, self.process_result
        self.sockets.append(socket)
        return socket, socket.process_id, self.process_result

    def get_op_result(self, request, node_socket=None, **kw):
        self.calls.append(("get_op_result", request, node_socket))
        return self.op_results.pop(0)

    def get_response(self, request, node_socket=None, **kw):
        self.calls.append(("get_response", request, node_socket))
        return self.responses.pop(0)

    def kill_process(self, node, process_id, kill_async=True, process_uuid=None):
        self.calls.append(("kill_process", node, process_id, kill_async))
        return ok()

    def named(self, name):
        return [call for call in self.calls if call[0] == name]


class Socket:
    def __init__(self, process_id):
        self.process_id = process_id
        self.os_pid = 4000 + process_id


class CloudManager:
    """cloud_manager_glbl: the sizes and images of a region."""

    def __init__(self):
        self.sizes, self.sizes_result = [], ok()
        self.images, self.images_result = [], ok()
        self.calls = []

    def list_instance_types(self, region):
        self.calls.append(("list_instance_types", region))
        return list(self.sizes), self.sizes_result

    def list_current_instance_templates(self, region, auth=None, is_public=True):
        self.calls.append(("list_current_instance_templates", region, auth, is_public))
        return list(self.images), self.images_result


class Process:
    """The process handle: `fail_load` makes the next load raise."""

    fail_load = None
    next_id = 0

    def __init__(self, node, worker):
        self.node, self.worker = node, worker
        Process.next_id += 1
        self.proc_id = Process.next_id
        self.alive = False
        self.kills = 0
        self.loaded = None

    def load(self, conn_conf, engine="AUTO"):
        if Process.fail_load is not None:
            raise Process.fail_load
        self.loaded = (conn_conf, engine)
        self.alive = True

    def kill(self, kill_async=False):
        self.kills += 1
        if not self.alive:
            return
        self.alive = False
        self.worker.remove_proc_from_cache(self.proc_id)


class Transfers:
    """The transfer manager's answers; `defs` holds each FileTransferDef built."""

    def __init__(self):
        self.defs = []
        self.ready_result = ok()
        self.transfer_result = ok("Transfer finished successfully")
        self.target_paths = []

    def module(self):
        transfers = self

        class FileTransferDef:
            def __init__(self, **kw):
                self.__dict__.update(kw)
                transfers.defs.append(self)

        class Handler:
            def __init__(self):
                self.target_file_status_list = [types.SimpleNamespace(file_path=p) for p in transfers.target_paths]

        class FileTransferManager:
            def __init__(self, file_transfer_def, on_file_package_transferred=None):
                self.file_transfer_def = file_transfer_def
                self.handler = None

            def get_ready(self):
                self.handler = Handler()
                return transfers.ready_result

            def transfer(self):
                return transfers.transfer_result

        return {"FileTransferDef": FileTransferDef, "FileTransferManager": FileTransferManager}


class Tunnels:
    """The tunnel manager: the options a service start answers and the address made."""

    def __init__(self):
        self.options = {"token": "svc-token-123"}
        self.address = {"jupyter_lab": "https://wn.example.com/wn/i-1/lab/?token={token}",
                        "vscode": "https://vscode-wn-i-1.example.com/"}
        self.managers = []

    def module(self):
        tunnels = self

        class TCPTunnelManager:
            def __init__(self, dark_mode=True):
                self.dark_mode = dark_mode
                self.started = []
                tunnels.managers.append(self)

            def get_or_start_known_service(self, svc_name, node, auto_start_after_failure=False,
                                           singleton_service_per_node=True, url_suffix=""):
                self.started.append((svc_name, node, auto_start_after_failure, singleton_service_per_node))
                return True, 8888, tunnels.options

        class TCPTunnel:
            @staticmethod
            def generate_ext_svc_url(svc_name, node, url_suffix="", token_auth_required=False):
                return tunnels.address[svc_name]

        return {"TCPTunnelManager": TCPTunnelManager, "TCPTunnel": TCPTunnel}


def _neighbour(monkeypatch, name, **attrs):
    for attr, value in attrs.items():
        set_neighbour(monkeypatch, "halvoracore." + name, attr, value)


def install(monkeypatch):
    doubles = types.SimpleNamespace(node_api=NodeApi(), cloud=CloudManager(), transfers=Transfers(),
                                    tunnels=Tunnels(), opened=[])
    Process.fail_load = None
    from halvoracore import util
    monkeypatch.setattr(util.BrowserHelper, "smart_open", staticmethod(doubles.opened.append))
    _neighbour(monkeypatch, "node_api", node_api_glbl=doubles.node_api)
    _neighbour(monkeypatch, "compute_node", cloud_manager_glbl=doubles.cloud)
    _neighbour(monkeypatch, "process_api", Process=Process)
    _neighbour(monkeypatch, "transfer_planner", **doubles.transfers.module())
    _neighbour(monkeypatch, "port_tunnel", **doubles.tunnels.module())
    return doubles
