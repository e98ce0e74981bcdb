"""Replies without a footer are successes for the requests that only act, as
the worker has always been allowed to answer them; steps that run on the
worker must say how they went."""
import pytest

from halvoracore.wire_messages import PingRequest, RunStepsRequest


def ping(api, node, worker):
    return api.ping(node=node, process_id=0)[1]


def kill(api, node, worker):
    return api.kill_process(node, api.create_process(node, pool=False)[1], kill_async=False)


def kill_all(api, node, worker):
    return api.kill_processes(node, [api.create_process(node, pool=False)[1]], kill_async=False)


def restart(api, node, worker):
    return api.restart_node_svc(node, "upgrade")


def op_result(api, node, worker):
    return api.get_op_result(PingRequest(), node=node, process_id=0)


@pytest.mark.parametrize("call, request_name", [
    (ping, "Ping"), (kill, "KillProcess"), (kill_all, "KillProcesses"), (restart, "RestartNodeSvc"),
    (op_result, "Ping"),
])
def test_an_acting_request_answered_without_a_footer_succeeds(api, node, worker, settle, call, request_name):
    worker.bare(request_name)
    result = call(api, node, worker)
    assert result.success, result.msgs
    assert worker.requests_named(request_name)


def test_steps_answered_without_a_footer_did_not_run(api, node, worker):
    worker.bare("RunSteps")
    result = api.get_op_result(RunStepsRequest(), node=node, process_id=0)
    assert result.error and result.msg == "Could not run RunSteps API (ValueError)"
    assert result.details.startswith("ValueError: The reply carries no result: it has no footer with OP_RESULT")
