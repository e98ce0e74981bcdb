"""The node list and the socket pool of the cloud node managers.

Data: a region's node list of 1,000 EC2 worker records (one shared region,
each with its own process ids); a socket pool of 1,000 parked clients of
1,000 nodes and one of a single client.
- node_list_copy: `get_node_list` (the lock, then a deep copy of the list)
  against `copy.deepcopy` of the same list.
- pool_take_1000: taking the oldest socket of the last node from the pool of
  1,000 and putting it back, against the same from the pool of one.
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import copy
import os
import sys
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from benchlib import best, report  # noqa: E402

from halvoracore.cloud_model import AWSCloudNode, AWSRegion, CloudInstances, NodeState  # noqa: E402
from halvoracore.compute_node import CloudManager, NodeManager  # noqa: E402

NODES = 1000


def node_manager(region):
    body = {name: (lambda self, *a, **k: None) for name in (
        "launch_node", "list_instances", "start_node", "stop_node", "terminate_node", "list_instance_templates",
        "list_instance_types")}
    return type("BenchManager", (NodeManager,), body)(region)


def nodes(region):
    type_def = CloudInstances.instance_type_list[0]
    made = []
    for i in range(NODES):
        node = AWSCloudNode(region=region, instance_id="i-%06d" % i, instance_type_def=type_def, uuid="u-%d" % i,
                            name="worker-%d" % i, dns_address="ec2-%d.compute.amazonaws.com" % i,
                            state=NodeState.RUNNING)
        node.process_id_list = [1, 2, 3]
        made.append(node)
    return made


def pool(size):
    manager = CloudManager()
    for i in range(size):
        manager.add_to_node_socket_pool(types.SimpleNamespace(node=types.SimpleNamespace(uuid="u-%d" % i),
                                                              process_id=i))
    return manager


def take_and_return(manager, uuid):
    manager.add_to_node_socket_pool(manager.get_from_node_socket_pool(uuid))


def main():
    region = AWSRegion("us-east-1", "US East (N. Virginia)", "use1")
    listed = nodes(region)
    manager = node_manager(region)
    manager.set_node_list(listed)
    report("node_list_copy", best(manager.get_node_list, runs=15), best(lambda: copy.deepcopy(listed), runs=15))

    large, small = pool(NODES), pool(1)
    ours = best(lambda: take_and_return(large, "u-%d" % (NODES - 1)), runs=50)
    ref = best(lambda: take_and_return(small, "u-0"), runs=50)
    report("pool_take_1000", ours, ref)


if __name__ == "__main__":
    main()
