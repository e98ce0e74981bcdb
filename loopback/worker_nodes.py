"""The node service of the fake worker: processes, ping, logs, statistics,
service restart and replication.

Process 0 creates processes and kills several at once; a process ends
itself on its own kill request.  Each reply follows the worker protocol:
a response body where the request has a response model, else the empty
body marker, and the result in the footer.
"""
import base64

from .worker_wire import NO_BODY, frame, handles, response_json, result_footer


def _ok():
    return [frame(NO_BODY, result_footer())]


def _refused(msg):
    return [frame(NO_BODY, result_footer("error", msg))]


@handles("CreateProcess")
def _create_process(worker, request):
    if worker.process != 0:
        return _refused("Processes are created by process 0")
    number = worker.start_process()
    fields = {"process_id": number}
    if worker.report_os_pid:
        fields["os_pid"] = 20000 + number
    return [frame(response_json("CreateProcess", **fields), result_footer())]


@handles("KillProcess")
def _kill_process(worker, request):
    if request.get("process_id") != worker.process:
        return _refused(f"Process {worker.process} cannot kill process {request.get('process_id')}")
    worker.end_process(worker.process)
    return _ok()


@handles("KillProcesses")
def _kill_processes(worker, request):
    if worker.process != 0:
        return _refused("Processes are killed together by process 0")
    for number in request.get("process_id_list", []):
        if number != 0:
            worker.end_process(number)
    return _ok()


@handles("Ping", "RestartNodeSvc", "ReplicateNode", "CloneLogs")
def _acknowledge(worker, request):
    return _ok()


@handles("ViewLogs")
def _view_logs(worker, request):
    text = worker.log_text if request.get("view_halvora_log") else ""
    encoded = base64.b64encode(text.encode()).decode()
    return [frame(response_json("ViewLogs", halvora_log=encoded), result_footer())]


@handles("GetSystemStat")
def _system_stat(worker, request):
    processes = [{"process_id": n, "used_memory": 1 << 20} for n in sorted(worker.processes) if n]
    stat = {"MAX_PROCESS_COUNT": worker.max_process_count, "PROCESS_MEMORY_LIST": processes}
    return [frame(response_json("GetSystemStat", system_stat=stat, node_version="1.0.0"),
                  result_footer())]
