"""The worker's side of file transfers.

The worker's disk is `worker.files` (path -> (bytes, epoch)); object storage
is whatever S3 endpoint a connection configuration names (moto's server on
127.0.0.1 in the tests), reached with the configuration's own keys.
"""
import posixpath
from datetime import timezone

from fakes.worker_service import NO_BODY, STREAM_ENDS, frame, handles, response_json, result_footer, stores


def _worker_files(worker, path):
    """The files at or below a worker path, sorted; None when nothing is there."""
    if path in worker.files:
        return [path]
    folder = path.rstrip("/") + "/"
    found = sorted(p for p in worker.files if p.startswith(folder))
    return found or None


def _error(msg, **extra):
    return [frame(NO_BODY, result_footer("error", msg, **extra))]


def _target(folder, path, cut):
    """Where a worker file goes: the cut removed everywhere, joined under the folder."""
    return posixpath.join(folder or "", path.replace(cut, "") if cut else path)


def _s3(conn_conf):
    import boto3

    return boto3.client("s3", endpoint_url=conn_conf.get("endpoint_url"), region_name=conn_conf.get("aws_region"),
                        aws_access_key_id=conn_conf.get("aws_access_key_id"),
                        aws_secret_access_key=conn_conf.get("aws_secret_access_key"),
                        aws_session_token=conn_conf.get("aws_session_token"))


@handles("GetFileStatus")
def _file_status(worker, request):
    records = []
    for path in request["node_path_list"]:
        found = _worker_files(worker, path)
        if found is None:
            records.append({"file_path": path, "file_size": -1, "file_epoch": -1.0})
            continue
        for p in found:
            data, epoch = worker.files[p]
            records.append({"file_path": p, "file_size": len(data), "file_epoch": epoch or 0.0})
    return [frame(response_json("GetFileStatus", file_status_list=records), result_footer())]


@handles("DownloadFiles")
def _file_parts(worker, request):
    paths = []
    for path in request["node_path_list"]:
        found = _worker_files(worker, path)
        if found is None:
            return _error(f"No such file or folder: {path}", STOP_MULTI_PART_NODE_TO_APP=True)
        paths += found
    parts = []
    for path in paths:
        data, epoch = worker.files[path]
        for at in range(0, len(data), worker.chunk_size):
            footer = {"NODE_PATH": path, "FILE_MODIFIED_EPOCH": epoch}
            if at:
                footer["FILE_CHUNK"] = True
            parts.append(frame(bytes(data[at:at + worker.chunk_size]), footer))
    return parts + [frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))]


def _expanded(worker, request):
    """(worker file, target path) of every source file, or an error message."""
    pairs = []
    for path in request["source_path_list"]:
        found = _worker_files(worker, path)
        if found is None:
            return None, f"No such file or folder: {path}"
        pairs += [(p, _target(request["target_dir_path"], p, request["source_path_to_cut"])) for p in found]
    return pairs, None


@handles("CopyFiles")
def _copy_files(worker, request):
    pairs, missing = _expanded(worker, request)
    if missing:
        return _error(missing)
    for source, target in pairs:
        data, epoch = worker.files[source]
        worker.files[target] = (bytearray(data), epoch)
    return [frame(NO_BODY, result_footer())]


@handles("UploadWorkerFiles")
def _upload_worker_files(worker, request):
    pairs, missing = _expanded(worker, request)
    if missing:
        return _error(missing)
    conn_conf = request["conn_conf"]
    client = _s3(conn_conf)
    for source, key in pairs:
        client.put_object(Bucket=conn_conf["s3_bucket"], Key=key, Body=bytes(worker.files[source][0]))
    return [frame(NO_BODY, result_footer())]


def _tree(objects, prefix):
    """The listed objects as a tree of folder records below the prefix's folder."""
    base = prefix.rpartition("/")[0] + "/" if "/" in prefix else ""
    root = []
    folders = {}
    for obj in objects:
        parts = obj["Key"][len(base):].split("/")
        level, path = root, base
        for name in parts[:-1]:
            path += name + "/"
            if path not in folders:
                folders[path] = {"key": path, "name": name, "prefix": path, "is_folder": True, "children": []}
                level.append(folders[path])
            level = folders[path]["children"]
        modified = obj["LastModified"].astimezone(timezone.utc).isoformat()
        level.append({"key": obj["Key"], "name": parts[-1], "is_folder": False, "size": obj["Size"],
                      "last_modified": modified})
    return root


@handles("GetObjectStorageMeta")
def _storage_meta(worker, request):
    conn_conf, prefix = request["conn_conf"], request["prefix"] or ""
    pages = _s3(conn_conf).get_paginator("list_objects_v2").paginate(Bucket=conn_conf["s3_bucket"], Prefix=prefix)
    objects = [obj for page in pages for obj in page.get("Contents", [])]
    body = response_json("GetObjectStorageMeta", meta_list=_tree(objects, prefix))
    return [frame(body, result_footer())]


@handles("UploadFilesToCloud")
def _open_cloud_stream(worker, request):
    worker.cloud_stream = {"conn_conf": request["conn_conf"], "files": {}}
    return [frame(NO_BODY, result_footer())]


@stores("CLOUD_PATH")
def _cloud_part(worker, body, footer):
    files = worker.cloud_stream["files"]
    key = footer["CLOUD_PATH"]
    worker.uploaded_parts.append((key, footer))
    if not footer.get("FILE_CHUNK") or key not in files:
        files[key] = bytearray()
    files[key] += body


def _close_cloud_stream(worker):
    stream = getattr(worker, "cloud_stream", None)
    if stream is None:
        return
    worker.cloud_stream = None
    client = _s3(stream["conn_conf"])
    for key, data in stream["files"].items():
        client.put_object(Bucket=stream["conn_conf"]["s3_bucket"], Key=key, Body=bytes(data))


STREAM_ENDS.append(_close_cloud_stream)
