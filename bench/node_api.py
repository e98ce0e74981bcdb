"""The worker API manager against the calls a user would otherwise make.

Data, all on this machine against the loopback worker service:
- a ping and a small typed request (ViewLogs, a 40-byte log), 200 of each
  per run: through `node_api_glbl` (with a held socket, and with a node and
  process number, which builds a socket per call) against the same request
  sent on a `WebSocketClient` held directly;
- taking a socket from the process pool: a pool of 1,000 sockets (999 of
  other workers ahead of this worker's) against a pool of 1, 500 takes each;
  the pool refill, which runs on a thread of its own, is left out (needs the
  built `compute_node`);
- `get_node_list` of a region holding 1,000 nodes against `copy.deepcopy` of
  the same list, 20 copies each (needs the built `compute_node`).
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import copy
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO), str(REPO / "tests")]
os.environ["HOME"] = tempfile.mkdtemp(prefix="hlv-bench-")

from benchlib import report  # noqa: E402
from fakes import cloud_manager_stand_in  # noqa: E402

REQUESTS = 200
TAKES = 500
POOL = 1000
NODES = 1000
RUNS = 7


# The worker runs in a process of its own, as a real one would: in this
# process its threads would share the client's interpreter lock.
WORKER = f"""
import sys
sys.path[:0] = [{str(REPO)!r}, {str(REPO / "tests")!r}]
from fakes.worker_service import FakeWorker
worker = FakeWorker.node_service()
worker.log_text = "a short log of about forty bytes of text"
print(worker.base_port, flush=True)
sys.stdin.read()
worker.close()
"""


def start_worker():
    """The worker's process and its base port."""
    proc = subprocess.Popen([sys.executable, "-c", WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    return proc, int(proc.stdout.readline())


def interleaved(ours, ref, runs=RUNS):
    """Best time of each over alternating runs, so drift of the machine hits both alike."""
    best_ours = best_ref = float("inf")
    for _ in range(runs):
        for fn, slot in ((ours, 0), (ref, 1)):
            start = time.perf_counter()
            fn()
            took = time.perf_counter() - start
            if slot == 0:
                best_ours = min(best_ours, took)
            else:
                best_ref = min(best_ref, took)
    return best_ours, best_ref


def repeated(fn, times):
    def run():
        for _ in range(times):
            fn()
    return run


def cloud_manager():
    """The built cloud manager, or, where compute_node is not built, the tests'
    stand-in, with which only the request cases run."""
    try:
        from halvoracore.compute_node import cloud_manager_glbl
        return cloud_manager_glbl, True
    except ImportError:
        stand_in = cloud_manager_stand_in.CloudManagerStandIn()
        sys.modules["halvoracore.compute_node"] = cloud_manager_stand_in.compute_node_module(stand_in)
        return stand_in, False


def bench_requests(api, node, WebSocketClient, PingRequest, ViewLogsRequest):
    held = WebSocketClient(node, 0)
    cases = [
        ("ping_held_socket", lambda: api.ping(node_socket=held), lambda: held.api_get_op_result(PingRequest())),
        ("ping_by_node", lambda: api.ping(node=node, process_id=0), lambda: held.api_get_op_result(PingRequest())),
        ("typed_request_held_socket", lambda: api.get_response(ViewLogsRequest(), node_socket=held),
         lambda: held.api_get_response(ViewLogsRequest())),
    ]
    for case, ours, ref in cases:
        assert ours() and ref()
        report(case, *interleaved(repeated(ours, REQUESTS), repeated(ref, REQUESTS)))


def take_time(api, node, pool, others):
    """Total time of TAKES takes of this worker's one socket from a pool that
    also holds `others`, sockets of other workers; the socket goes back in
    between, untimed."""
    total = 0.0
    pool.node_socket_pool = others
    for _ in range(TAKES):
        pool.add_to_node_socket_pool(api.api_get_node_socket(node, 7))
        start = time.perf_counter()
        socket, _, _ = api.create_process(node)
        total += time.perf_counter() - start
        assert socket.process_id == 7
    return total


def bench_pool(api, node, region, pool, built):
    if not built:
        print("# pool_take_of_1000_vs_1: skipped, compute_node is not built", flush=True)
        return
    from halvoracore.cloud_model import CloudNode

    api._add_to_process_pool = lambda node: None
    others = [api.api_get_node_socket(CloudNode(region, f"i-{n}", None, f"u-{n}", "w", "127.0.0.1"), 1)
              for n in range(POOL - 1)]
    best = [float("inf"), float("inf")]
    for _ in range(RUNS):
        best[0] = min(best[0], take_time(api, node, pool, others))
        best[1] = min(best[1], take_time(api, node, pool, []))
    del api._add_to_process_pool
    report("pool_take_of_1000_vs_1", *best)


def bench_node_list(pool, built):
    if not built:
        print("# get_node_list_1000: skipped, compute_node is not built", flush=True)
        return
    from halvoracore.cloud_model import AWSCloudAuth, AWSRegion, CloudNode

    aws = AWSRegion("us-east-1", "US East (N. Virginia)", "N. Virginia")
    manager = pool._get_node_manager(aws, AWSCloudAuth(aws_access_key_id="AKIA", aws_secret_access_key="x"), "bench")
    nodes = [CloudNode(aws, f"i-{n}", None, f"u-{n}", f"w-{n}", "10.0.0.1") for n in range(NODES)]
    for node in nodes:
        node.process_id_list = [1, 2, 3]
        node.system_stat = {"MAX_PROCESS_COUNT": 8, "PROCESS_MEMORY_LIST": [{"process_id": 1, "used_memory": 9}]}
    manager.set_node_list(nodes)
    report("get_node_list_1000", *interleaved(repeated(lambda: pool.get_node_list(aws), 20),
                                                repeated(lambda: copy.deepcopy(nodes), 20)))


def main():
    pool, built = cloud_manager()
    from halvoracore.cloud_model import CloudNode, CloudRegion
    from halvoracore.node_api import node_api_glbl as api
    from halvoracore.node_socket import WebSocketClient
    from halvoracore.wire_messages import PingRequest, ViewLogsRequest
    from halvoracore.wire_protocol import SysCmd

    worker, base_port = start_worker()
    SysCmd.INTERNAL_PORT_RANGE_BEGIN = base_port
    region = CloudRegion("local", "container", "Local container", "local")
    node = CloudNode(region, "i-bench", None, "u-bench", "bench", "127.0.0.1", port=base_port)
    try:
        bench_requests(api, node, WebSocketClient, PingRequest, ViewLogsRequest)
        bench_pool(api, node, region, pool, built)
        bench_node_list(pool, built)
    finally:
        worker.stdin.close()
        worker.wait(10)


if __name__ == "__main__":
    main()
