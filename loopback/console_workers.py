"""The console's workers: worker pods, their sizes and images, the worker counter.

State lives in `console.state["workers"]` (see `workers_of`): the pods, the
sizes and images the console offers, the next worker number, the launch
forms and the stop reason of every deletion.  Each route is guarded as the
login area guards its own: 401 without a token the console issued, and a
refusal the test set for the path.
"""
from urllib.parse import parse_qs

from .console_routes import route

API = "/console/api/workernode/"

SIZES = [
    {"name": "Small", "cpu_cores": 2, "memory_gb": 8, "default": True},
    {"name": "Large", "cpu_cores": 16, "memory_gb": 64, "gpus": 1},
]
IMAGES = [
    {"url": "registry.local/worker:1.2", "name": "Worker 1.2", "version": "1.2", "min_app_version": "1.0",
     "rec_app_version": "1.2", "order": 1},
    {"url": "registry.local/worker-gpu:1.2", "version": "1.2", "min_app_version": "1.0",
     "rec_app_version": "1.2"},
]


def authorized(handler):
    """The login area's guard, looked up when a request comes (the areas load one another)."""
    def guarded(console, request):
        from .console_regions import authorized as login_guard

        return login_guard(handler)(console, request)
    guarded.__name__ = handler.__name__
    return guarded


class WorkersArea:
    def __init__(self):
        self.pods = []                            # worker pod records, in the console's order
        self.sizes = [dict(s) for s in SIZES]
        self.images = [dict(i) for i in IMAGES]
        self.counter = 100                        # the next worker number; None answers without it
        self.launch_state = "PENDING"             # the state a launched pod is listed in
        self.launches = []                        # the form of every launch
        self.stop_reasons = []                    # (instance id, stop reason) of every deletion


def workers_of(console):
    return console.state.setdefault("workers", WorkersArea())


def pod(instance_id, state="RUNNING", size="Small", image="registry.local/worker:1.2", name=None):
    """A worker pod record as the console lists it."""
    wn_type = next(s for s in SIZES if s["name"] == size)
    record = {"instance_id": instance_id, "name": "pod-" + instance_id, "state": state, "wn_type": dict(wn_type),
              "container_image": image}
    if name is not None:
        record["display_name"] = name
    return record


@route("GET", API + "workernode/")
@authorized
def _list(console, request):
    return 200, workers_of(console).pods


@route("POST", API + "workernode/")
@authorized
def _launch(console, request):
    workers = workers_of(console)
    form = {k: v[0] for k, v in parse_qs(request.body.decode()).items()}
    workers.launches.append(form)
    record = pod("w-%d" % len(workers.launches), state=workers.launch_state, size=form["worker_node_type"],
                 image=form["container_image"], name=form["display_name"])
    workers.pods.append(record)
    return 201, record


@route("DELETE", API + r"workernode/(?P<instance_id>[^/]+)/")
@authorized
def _terminate(console, request):
    workers = workers_of(console)
    instance_id = request.match.group("instance_id")
    workers.stop_reasons.append((instance_id, request.query.get("stop_reason", [None])[0]))
    if not any(p["instance_id"] == instance_id for p in workers.pods):
        return 404, {"detail": "No worker " + instance_id}
    workers.pods = [p for p in workers.pods if p["instance_id"] != instance_id]
    return 204, b""


@route("GET", API + "worker-counter/")
@authorized
def _counter(console, request):
    workers = workers_of(console)
    if workers.counter is None:
        return 200, {}
    workers.counter += 1
    return 200, {"new_counter": workers.counter - 1}


@route("GET", API + "workernodetype/")
@authorized
def _sizes(console, request):
    return 200, workers_of(console).sizes


@route("GET", API + "workernodetemplate/")
@authorized
def _images(console, request):
    return 200, workers_of(console).images
