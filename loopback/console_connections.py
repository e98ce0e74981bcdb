"""The console's saved connections and external (add-on) services."""
import json
import uuid
from urllib.parse import parse_qs

from .console_routes import route

CONNECTIONS = "/console/api/conn/connection/"


def _unauthorized():
    return 401, {"detail": "Authentication credentials were not provided."}


def _connections(console):
    return console.state.setdefault("connections", {})


def _form(request):
    return {name: values[0] for name, values in parse_qs(request.body.decode()).items()}


def _record(conn_uuid, form, connection_type):
    return {"uuid": conn_uuid, "name": form["name"], "connection_type": connection_type,
            "can_write": form.get("can_write") == "True", "owner_email": "owner@example.com",
            "tree_path": form.get("tree_path"), "conn_conf": json.loads(form.get("connection_configuration", "{}"))}


@route("GET", CONNECTIONS)
def _list(console, request):
    if not console.authorized(request):
        return _unauthorized()
    return 200, list(_connections(console).values())


@route("POST", CONNECTIONS)
def _create(console, request):
    if not console.authorized(request):
        return _unauthorized()
    form = _form(request)
    conn_uuid = str(uuid.uuid4())
    _connections(console)[conn_uuid] = _record(conn_uuid, form, form.get("connection_type"))
    return 201, {"uuid": conn_uuid}


@route("GET", CONNECTIONS + r"(?P<uuid>[^/]+)/")
def _get(console, request):
    if not console.authorized(request):
        return _unauthorized()
    record = _connections(console).get(request.match["uuid"])
    return (200, record) if record else (404, {"detail": "Not found."})


@route("PUT", CONNECTIONS + r"(?P<uuid>[^/]+)/")
def _update(console, request):
    if not console.authorized(request):
        return _unauthorized()
    known = _connections(console)
    old = known.get(request.match["uuid"])
    if old is None:
        return 404, {"detail": "Not found."}
    known[old["uuid"]] = _record(old["uuid"], _form(request), old["connection_type"])
    return 200, known[old["uuid"]]


@route("DELETE", CONNECTIONS + r"(?P<uuid>[^/]+)/")
def _delete(console, request):
    if not console.authorized(request):
        return _unauthorized()
    if _connections(console).pop(request.match["uuid"], None) is None:
        return 404, {"detail": "Not found."}
    return 204, b""


@route("GET", "/console/api/externalservice/externalservices/")
def _services(console, request):
    if not console.authorized(request):
        return _unauthorized()
    return 200, console.state.get("services", [])
