"""A script or notebook that ends while process handles exist ends cleanly: exit status 0 and
nothing on stderr, whether its handles were killed or still beat."""
import pytest

PRELUDE = """
import sys
import threading

from tests.fakes.cloud_manager_stand_in import CloudManagerStandIn, compute_node_module

sys.modules["halvoracore.compute_node"] = compute_node_module(CloudManagerStandIn())

from halvoracore.cloud_model import CloudRegion, LocalCloudNode
from halvoracore.core_types import CoreDef
from halvoracore.process_api import Process
from halvoracore.wire_protocol import SysCmd


class Owner:
    def remove_proc_from_cache(self, proc_id):
        pass


SysCmd.INTERNAL_PORT_RANGE_BEGIN = {port}
node = LocalCloudNode(region=CloudRegion("local", "container", "Local container", "local"),
                      dns_address="127.0.0.1", port={port}, name="wn-local")
handles = []
"""

# Twenty roads at once, each loads a handle and kills it; the script then ends
# with the dead handles still referenced, so they go at interpreter shutdown.
KILLED_ROADS = """
def road():
    proc = Process(node, Owner())
    proc.load({{"conn_type": "WORKER_FILE", "file_path": {csv!r}}})
    proc.kill()
    handles.append(proc)


roads = [threading.Thread(target=road) for _ in range(20)]
for thread in roads:
    thread.start()
for thread in roads:
    thread.join()
print(sum(not proc.alive for proc in handles))
"""

# Live handles whose heartbeat wakes every millisecond: the interpreter shuts
# down while their threads come back into it.
BEATING = """
CoreDef.PROC_HEART_BEAT_SEC = 0.001
CoreDef.PROC_HEART_BEAT_STOP_AFTER_FAILS = 10 ** 9
for _ in range(20):
    proc = Process(node, Owner())
    proc.sheetmgr.node_socket = None
    proc.alive = True
    proc._start_heartbeat()
    handles.append(proc)
print(sum(proc.alive for proc in handles))
"""


@pytest.mark.parametrize("script", [KILLED_ROADS, BEATING], ids=["killed", "beating"])
def test_the_interpreter_ends_cleanly(python_child, worker, csv_path, script):
    run = python_child((PRELUDE + script).format(port=worker.base_port, csv=csv_path), check=False)
    assert (run.returncode, run.stderr, run.stdout.splitlines()[-1]) == (0, "", "20")
