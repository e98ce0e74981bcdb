"""Console routes of a region login and of what a region publishes.

Login and token refresh, the cluster definition, the model and app hosting
records and the git push of workflow files; saved connections and add-on
services are the area of console_connections.  Every route but the two
token endpoints wants a bearer token that this console issued (401
otherwise).  `regions_area(console)` gives the
area's records, which a test fills and reads.
"""
import itertools
import json
import time
from email.parser import BytesParser
from email.policy import HTTP
from urllib.parse import parse_qs

import jwt

from .console_routes import route

API = "/console/api/"
_SIGNING_KEY = "loopback-console-signing-key-of-the-tests"
_serial = itertools.count(1)


class RegionsArea:
    """The records of one console: users, cluster, hosting records, git pushes."""

    def __init__(self):
        self.users = {}            # email -> {"password", "username"}
        self.refresh_tokens = {}   # refresh token -> email
        self.access_ttl_sec = 3600
        self.cluster = {"NAME": "loop-cluster", "REGION_NAME": "loop-region"}
        self.model_prefixes = []   # {"key", "prefix"}
        self.app_prefixes = []
        self.models = []           # {"id", "name", "model_prefix", "model_versions"}
        self.apps = []
        self.model_deployments = []  # {"key", "name"}
        self.app_deployments = []
        self.versions = {"model": [], "app": []}  # created version records, each with "published"
        self.upload_tokens = []    # (kind, id, upload flag, token) issued by the auth routes
        self.pushes = []           # {"git_key", "push_folder", "files": {name: bytes}}
        self.refuse = {}           # path -> (status, body) answered while set

    def add_user(self, email, password=None, username=None):
        self.users[email] = {"password": password, "username": username}
        refresh = "refresh-" + str(next(_serial))
        self.refresh_tokens[refresh] = email
        return refresh

    def access_token_for(self, console, email):
        claims = {"sub": email, "exp": int(time.time()) + self.access_ttl_sec, "n": next(_serial)}
        token = jwt.encode(claims, _SIGNING_KEY, algorithm="HS256")
        console.valid_tokens.add(token)
        return token


def regions_area(console):
    return console.state.setdefault("regions", RegionsArea())


def form_of(request):
    """The form fields of a urlencoded body (one value a field)."""
    fields = parse_qs(request.body.decode(), keep_blank_values=True)
    return {name: values[-1] for name, values in fields.items()}


def multipart_of(request):
    """(fields, files) of a multipart/form-data body; files maps a name to bytes."""
    head = "Content-Type: %s\r\n\r\n" % request.headers.get("Content-Type", "")
    message = BytesParser(policy=HTTP).parsebytes(head.encode() + request.body)
    fields, files = {}, {}
    for part in message.iter_parts():
        filename = part.get_filename()
        name = part.get_param("name", header="content-disposition")
        if filename is None:
            fields[name] = part.get_content()
        else:
            files[filename] = part.get_payload(decode=True)
    return fields, files


def api(pattern):
    return API + pattern


def authorized(handler):
    """Answers 401 unless the bearer is a token this console issued."""
    def guarded(console, request):
        if not console.authorized(request):
            return 401, {"detail": "Authentication credentials were not provided."}
        refused = regions_area(console).refuse.get(request.path)
        if refused is not None:
            return refused
        return handler(console, request)
    guarded.__name__ = handler.__name__
    return guarded


def query_of(request, *names):
    return {name: request.query[name][-1] for name in names if name in request.query}


# Login and tokens

@route("POST", api("auth/"))
def login(console, request):
    area, form = regions_area(console), form_of(request)
    user = area.users.get(form.get("email"))
    if user is None or not user["password"] or user["password"] != form.get("password"):
        return 401, {"detail": "No active account found with the given credentials"}
    refresh = next(token for token, email in area.refresh_tokens.items() if email == form["email"])
    return 200, {"refresh": refresh, "access": area.access_token_for(console, form["email"]),
                 "username": user["username"]}


@route("POST", api("auth/refresh/"))
def refresh(console, request):
    area, form = regions_area(console), form_of(request)
    email = area.refresh_tokens.get(form.get("refresh"))
    if email is None:
        return 401, {"detail": "Token is invalid or expired", "code": "token_not_valid"}
    return 200, {"access": area.access_token_for(console, email), "username": area.users[email]["username"]}


@route("GET", api("central/clusterdefinition/"))
@authorized
def cluster_definition(console, request):
    return 200, regions_area(console).cluster


# Model and app hosting records

def _filtered(records, request, by_prefix_key, by_prefix, by_name=None):
    wanted = query_of(request, "prefix_key", "prefix", by_name or "-")
    kept = []
    for record in records:
        if "prefix_key" in wanted and by_prefix_key(record) != wanted["prefix_key"]:
            continue
        if "prefix" in wanted and by_prefix(record) != wanted["prefix"]:
            continue
        if by_name and by_name in wanted and record["name"] != wanted[by_name]:
            continue
        kept.append(record)
    return kept


@route("GET", api("modelhost/model-prefixes/"))
@authorized
def model_prefixes(console, request):
    records = regions_area(console).model_prefixes
    return 200, _filtered(records, request, lambda r: r["key"], lambda r: r["prefix"])


@route("GET", api("apphost/app-prefixes/"))
@authorized
def app_prefixes(console, request):
    records = regions_area(console).app_prefixes
    return 200, _filtered(records, request, lambda r: r["key"], lambda r: r["prefix"])


@route("GET", api("modelhost/models/"))
@authorized
def models(console, request):
    return 200, _filtered(regions_area(console).models, request, lambda r: r["model_prefix"]["key"],
                          lambda r: r["model_prefix"]["prefix"], "model_name")


@route("GET", api("apphost/apps/"))
@authorized
def apps(console, request):
    return 200, _filtered(regions_area(console).apps, request, lambda r: r["app_prefix"]["key"],
                          lambda r: r["app_prefix"]["prefix"], "app_name")


@route("GET", api("modelhost/model-deployments/"))
@authorized
def model_deployments(console, request):
    return 200, regions_area(console).model_deployments


@route("GET", api("apphost/app-deployments/"))
@authorized
def app_deployments(console, request):
    return 200, regions_area(console).app_deployments


def _prefix_with_key(prefixes, key):
    return next((p for p in prefixes if p["key"] == key), None)


@route("POST", api("modelhost/models/"))
@authorized
def create_model(console, request):
    area, form = regions_area(console), form_of(request)
    prefix = _prefix_with_key(area.model_prefixes, form.get("prefix_key"))
    if prefix is None:
        return 400, {"prefix_key": ["Unknown prefix"]}
    record = {"id": next(_serial), "name": form["name"], "model_prefix": prefix, "model_versions": []}
    area.models.append(record)
    return 201, {"id": record["id"]}


@route("POST", api("apphost/apps/"))
@authorized
def get_or_create_app(console, request):
    area, form = regions_area(console), form_of(request)
    prefix = _prefix_with_key(area.app_prefixes, form.get("prefix_key"))
    if prefix is None:
        return 400, {"prefix_key": ["Unknown prefix"]}
    for record in area.apps:
        if record["name"] == form["name"] and record["app_prefix"]["key"] == prefix["key"]:
            return 200, {"id": record["id"]}
    record = {"id": next(_serial), "name": form["name"], "app_prefix": prefix, "app_versions": [],
              **{k: form[k] for k in ("visible_name", "description", "icon") if k in form}}
    area.apps.append(record)
    return 201, {"id": record["id"]}


def _create_version(console, request, kind, owner_field, deployment_field, deployments):
    area, form = regions_area(console), form_of(request)
    deployment = next((d for d in deployments if d["key"] == form.get(deployment_field)), None)
    if deployment is None:
        return 400, {deployment_field: ["Unknown deployment"]}
    owner = int(form[owner_field])
    number = 1 + sum(1 for v in area.versions[kind] if v["owner"] == owner)
    record = {"id": next(_serial), "version": str(number), "stage": None, "owner": owner, "published": False,
              ("model_deployment" if kind == "model" else "app_deployment_setting"): deployment}
    area.versions[kind].append(record)
    return 201, record


@route("POST", api("modelhost/model-versions/"))
@authorized
def create_model_version(console, request):
    return _create_version(console, request, "model", "model_meta_id", "deployment_key",
                           regions_area(console).model_deployments)


@route("POST", api("apphost/app-versions/"))
@authorized
def create_app_version(console, request):
    return _create_version(console, request, "app", "app_meta_id", "deployment_setting_key",
                           regions_area(console).app_deployments)


def _publish(console, request, kind):
    for record in regions_area(console).versions[kind]:
        if str(record["id"]) == request.match.group(1):
            record["published"] = True
            return 200, record
    return 404, {"detail": "Not found."}


@route("PATCH", api(r"modelhost/model-versions/(\d+)/publish/"))
@authorized
def publish_model_version(console, request):
    return _publish(console, request, "model")


@route("PATCH", api(r"apphost/app-versions/(\d+)/publish/"))
@authorized
def publish_app_version(console, request):
    return _publish(console, request, "app")


def _issue_upload_token(console, request, kind, id_field):
    area, form = regions_area(console), form_of(request)
    token = "%s-token-%d" % (kind, next(_serial))
    area.upload_tokens.append((kind, form.get(id_field), form.get("upload"), token))
    return 200, {"token": token}


@route("GET", api("modelhost/model-auth/"))
@authorized
def model_token(console, request):
    return _issue_upload_token(console, request, "model", "model_id")


@route("GET", api("apphost/app-auth/"))
@authorized
def app_token(console, request):
    return _issue_upload_token(console, request, "app", "app_id")


# The git push of workflow files

@route("POST", api("git/push/"))
@authorized
def git_push(console, request):
    fields, files = multipart_of(request)
    regions_area(console).pushes.append({"git_key": fields.get("git_key"), "push_folder": fields.get("push_folder"),
                                         "files": files})
    return 200, {"pushed": sorted(files)}


def service_record(key, name, service_type="AIRFLOW", url=None, git_key=None, configuration=None):
    record = {"key": key, "name": name, "service_type": service_type, "url": url, "git_key": git_key}
    if configuration is not None:
        record["configuration"] = json.dumps(configuration)
    return record


# Worker listing and naming: the workers area's own state and routes.
def workers_fallback(console):
    from .console_workers import workers_of

    return workers_of(console)


# The model and app hosts, reached at the console's own address.

class HostsArea:
    def __init__(self):
        self.model_uploads = []   # {"path", "bearer", "files"}
        self.app_uploads = []
        self.meta_bearers = []    # bearer tokens that reached a model's metadata
        self.model_ids = {}       # "prefix/name" -> the model id its metadata answers
        self.app_ids = {}         # "prefix/name" -> the app id of its metadata
        self.app_ready = True


def hosts_area(console):
    return console.state.setdefault("regions_hosts", HostsArea())


def _files_of(request):
    return multipart_of(request)[1]


@route("POST", r"/([^/]+)/([^/]+)/v(\d+)/")
def model_upload(console, request):
    if "upload_model" not in request.query:
        return 404, {"detail": "Not found"}
    hosts_area(console).model_uploads.append({"path": request.path, "bearer": request.bearer,
                                              "files": _files_of(request)})
    return 200, {"uploaded": True}


@route("GET", r"/([^/]+)/([^/]+)/(v\d+/)?")
def model_meta(console, request):
    hosts = hosts_area(console)
    hosts.meta_bearers.append(request.bearer)
    model_id = hosts.model_ids.get("%s/%s" % request.match.group(1, 2))
    headers = {} if model_id is None else {"x-hlv-model-id": str(model_id)}
    return 200, {"model": request.match.group(2)}, headers


@route("GET", r"/([^/]+)/([^/]+)/api/v(\d+)/")
def app_probe(console, request):
    hosts = hosts_area(console)
    task = request.query.get("hlv_sys_task", [""])[0]
    if task == "ping":
        return (200, {"pong": True}) if hosts.app_ready else (503, {"detail": "starting"})
    if task == "meta":
        app_id = hosts.app_ids.get("%s/%s" % request.match.group(1, 2))
        return (200, {"app_id": app_id}) if app_id is not None else (404, {"detail": "No app"})
    return 404, {"detail": "Not found"}


@route("POST", r"/([^/]+)/([^/]+)/api/v(\d+)/")
def app_upload(console, request):
    hosts_area(console).app_uploads.append({"path": request.path, "bearer": request.bearer,
                                            "files": _files_of(request)})
    return 200, {"uploaded": True}
