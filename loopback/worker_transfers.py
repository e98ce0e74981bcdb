"""The worker's side of file transfers.

The worker's disk is `worker.files` (path -> (bytes, epoch)); object storage
is whatever S3 endpoint a connection configuration names (moto's server on
127.0.0.1 in the tests), reached with the configuration's own keys.
"""
import functools
import posixpath
from datetime import timezone

from .worker_wire import NO_BODY, STREAM_ENDS, frame, handles, response_json, result_footer, stores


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
    return _s3_client(*(conn_conf.get(key) for key in ("endpoint_url", "aws_region", "aws_access_key_id",
                                                       "aws_secret_access_key", "aws_session_token")))


@functools.lru_cache(maxsize=16)
def _s3_client(endpoint_url, region, key_id, secret, token):
    """One client per connection, as a long-running worker keeps it."""
    import boto3

    return boto3.client("s3", endpoint_url=endpoint_url, region_name=region, aws_access_key_id=key_id,
                        aws_secret_access_key=secret, aws_session_token=token)


def _stream_fault(worker):
    kind, fault = worker.faults.get("DownloadFiles", (None, None))
    return fault if kind == "stream" else None


def _planted(worker, paths):
    """Under the "plant" fault, every other file the worker holds."""
    return sorted(set(worker.files) - set(paths)) if _stream_fault(worker) == "plant" else []


@handles("GetFileStatus")
def _file_status(worker, request):
    records, listed = [], []
    for path in request["node_path_list"]:
        listed += _worker_files(worker, path) or [path]  # a missing path is listed as such
    for p in listed + _planted(worker, listed):
        data, epoch = worker.files.get(p, (None, -1.0))
        records.append({"file_path": p, "file_size": -1 if data is None else len(data), "file_epoch": epoch or 0.0})
    return [frame(response_json("GetFileStatus", file_status_list=records), result_footer())]


@handles("DownloadFiles")
def _file_parts(worker, request):
    paths = []
    for path in request["node_path_list"]:
        found = _worker_files(worker, path)
        if found is None and _stream_fault(worker) != "quiet_missing":
            return _error(f"No such file or folder: {path}", STOP_MULTI_PART_NODE_TO_APP=True)
        paths += found or []
    return _stream(worker, paths + _planted(worker, paths))


# Faults a test can switch on for download streams, as
# worker.faults["DownloadFiles"] = ("stream", <fault>):
#   "overlong"        each file is followed by one more part than its size
#   "stray"           a part of a file nobody asked for comes first
#   "first_as_chunk"  the first part of each file is flagged FILE_CHUNK
#   "null_epoch"      FILE_MODIFIED_EPOCH is null
#   "early_stop"      the stop message follows the first part
#   "cut"             the worker fails after the first part: the connection closes
#   "plant"           the listing and the stream add every other file the worker holds
#   "quiet_missing"   a path asked for that is missing is passed over, the stream a success
def _stream(worker, paths):
    """The parts of the files, each framed only when it is sent, then the stop message."""
    fault = _stream_fault(worker)
    if fault == "stray":
        yield frame(b"stray", {"NODE_PATH": "/stray/file"})
    for n, part in enumerate(part for path in paths for part in _parts(worker, path, fault)):
        if n and fault == "early_stop":
            break
        if n and fault == "cut":
            raise ConnectionAbortedError("the worker stops in the middle of a stream")
        yield part
    yield frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))


def _parts(worker, path, fault):
    data, epoch = worker.files[path]
    ends = list(range(0, len(data), worker.chunk_size))
    if fault == "overlong":
        ends.append(len(data))
    for n, at in enumerate(ends):
        footer = {"NODE_PATH": path, "FILE_MODIFIED_EPOCH": None if fault == "null_epoch" else epoch}
        if n or fault == "first_as_chunk":
            footer["FILE_CHUNK"] = True
        yield frame(bytes(data[at:at + worker.chunk_size]) or b"+" * worker.chunk_size, footer)


# worker.faults["UploadFiles"] = ("unconfirmed_end", None): the worker never
# answers the closing handshake that ends an upload stream.
@handles("UploadFiles")
def _open_upload(worker, request):
    if worker.faults.get("UploadFiles", (None,))[0] == "unconfirmed_end":
        from websockets.frames import Opcode

        protocol = worker.connection.protocol
        send_frame = protocol.send_frame
        protocol.send_frame = lambda f: None if f.opcode is Opcode.CLOSE else send_frame(f)
    return [frame(NO_BODY, result_footer())]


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


# worker.faults["GetObjectStorageMeta"] = ("listing", "whole_bucket"): the
# listing names every object of the bucket, whatever prefix was asked for.
@handles("GetObjectStorageMeta")
def _storage_meta(worker, request):
    conn_conf, prefix = request["conn_conf"], request["prefix"] or ""
    if worker.faults.get("GetObjectStorageMeta") == ("listing", "whole_bucket"):
        prefix = ""
    pages = _s3(conn_conf).get_paginator("list_objects_v2").paginate(Bucket=conn_conf["s3_bucket"], Prefix=prefix)
    objects = [obj for page in pages for obj in page.get("Contents", [])]
    body = response_json("GetObjectStorageMeta", meta_list=_tree(objects, prefix))
    return [frame(body, result_footer())]


class _CloudStream:
    """An upload stream into one bucket: each file goes up as a multipart
    upload whose parts are sent on threads while later parts still arrive."""

    PART = 8 * 1024 * 1024

    def __init__(self, conn_conf):
        from concurrent.futures import ThreadPoolExecutor

        self.client, self.bucket = _s3(conn_conf), conn_conf["s3_bucket"]
        self.pool = ThreadPoolExecutor(8)
        self.files = []                  # (key, upload id, [futures of parts]) in the order begun
        self.key, self.buffer = None, bytearray()

    def add(self, key, body, continues):
        if not continues or key != self.key:
            self._flush(last=True)
            upload = self.client.create_multipart_upload(Bucket=self.bucket, Key=key)["UploadId"]
            self.files.append((key, upload, []))
            self.key = key
        self.buffer += body
        self._flush(last=False)

    def _flush(self, last):
        if self.key is None or (len(self.buffer) < self.PART and not last):
            return
        key, upload, parts = self.files[-1]
        data, self.buffer = bytes(self.buffer), bytearray()
        parts.append(self.pool.submit(self.client.upload_part, Bucket=self.bucket, Key=key, UploadId=upload,
                                      PartNumber=len(parts) + 1, Body=data))

    def close(self):
        self._flush(last=True)
        for key, upload, parts in self.files:
            done = [{"ETag": f.result()["ETag"], "PartNumber": n} for n, f in enumerate(parts, 1)]
            self.client.complete_multipart_upload(Bucket=self.bucket, Key=key, UploadId=upload,
                                                  MultipartUpload={"Parts": done})
        self.pool.shutdown()


@handles("UploadFilesToCloud")
def _open_cloud_stream(worker, request):
    worker.cloud_stream = _CloudStream(request["conn_conf"])
    return [frame(NO_BODY, result_footer())]


@stores("CLOUD_PATH")
def _cloud_part(worker, body, footer):
    worker.uploaded_parts.append((footer["CLOUD_PATH"], footer))
    worker.cloud_stream.add(footer["CLOUD_PATH"], body, bool(footer.get("FILE_CHUNK")))


def _close_cloud_stream(worker):
    stream, worker.cloud_stream = getattr(worker, "cloud_stream", None), None
    if stream is not None:
        stream.close()


STREAM_ENDS.append(_close_cloud_stream)


@stores("NODE_PATH")
def _store_part(worker, body, footer):
    path = footer["NODE_PATH"]
    worker.uploaded_parts.append((path, footer))
    data = worker.files[path][0] if footer.get("FILE_CHUNK") and path in worker.files else bytearray()
    data += body
    worker.files[path] = (data, footer.get("FILE_MODIFIED_EPOCH"))
