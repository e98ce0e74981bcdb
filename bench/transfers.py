"""File transfers against what a user would otherwise call.

Data: one 256 MB file up to and down from the loopback worker service (run in
a process of its own) against the same bytes sent and received with
websocket-client directly; a local copy of 1,000 files of 4 kB against
shutil.copytree; the unchanged-file check of 10,000 files against os.walk
plus stat of both trees; the socket client's decision over 100,000 unchanged
files of a download (the worker's listing canned) against the dict a user
would write over os.walk of the local tree; a 100 MB upload to S3 (moto's server, in a process
of its own) through the worker against boto3's upload_file, and a 100 MB
object down from S3 through the worker against boto3's download_file.  Also
prints the peak memory of the worker transfers in chunk sizes (the client's
frame and receive buffers come from Python's raw allocator, so tracemalloc
counts them).
Prints `BENCH <case> ours=<s> ref=<s> ratio=<ours/ref>`.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tracemalloc
import uuid

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [REPO, os.path.join(REPO, "tests")]
os.environ["AWS_EC2_METADATA_DISABLED"] = "true"

import websocket  # noqa: E402

from benchlib import report  # noqa: E402
from fakes.worker_wire import free_port  # noqa: E402

MB = 1024 * 1024
BIG_FILE = 256 * MB
S3_FILE = 100 * MB
CHUNK = 10 * MB              # the default upload chunk; the worker sends the same
COPY_FILES, COPY_SIZE = 1000, 4096
STATUS_FILES = 10000
DECIDE_FILES = 100000

# The worker in its own process: it prints its process number, then serves
# until its input closes.  "RawDownload" sends the file's bytes bare, for the
# reference client.
WORKER = f"""
import sys
from fakes.worker_service import FakeWorker
from fakes.worker_wire import handles
worker = FakeWorker(chunk_size={CHUNK}, record=False)

@handles("RawDownload")
def _raw(worker, request):
    data = bytes(worker.files[request["path"]][0])
    return [data[at:at + {CHUNK}] for at in range(0, len(data), {CHUNK})] + ["done"]

print(worker.process_id, flush=True)
sys.stdin.read()
"""


def child(code):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([REPO, os.path.join(REPO, "tests")]))
    return subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            text=True)


def timed(fn, setup=None, runs=3):
    best = float("inf")
    for _ in range(runs):
        if setup:
            setup()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def request(name, **fields):
    import json

    return json.dumps({"meta": {"meta_type": "Request", "meta_name": name}, **fields})


class Stand:
    """The worker process and a node record and sockets for it."""

    def __init__(self):
        self.proc = child(WORKER)
        self.process_id = int(self.proc.stdout.readline())
        self.url = f"ws://127.0.0.1:{50000 + self.process_id}/w{self.process_id}/"
        from halvoracore.cloud_model import CloudRegion, LocalCloudNode

        region = CloudRegion("local", "container", "Local container", "local")
        self.node = LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000)

    def socket(self):
        from halvoracore.node_socket import WebSocketClient

        return WebSocketClient(self.node, process_id=self.process_id, client_timeout_sec=60)

    def size_of(self, path):
        from halvoracore.transfer_handlers import WorkerFileStatusLoader

        socket = self.socket()
        _, statuses = WorkerFileStatusLoader(socket).load([path])
        socket.disconnect()
        return statuses[0].file_size

    def wait_for(self, path, size):
        while self.size_of(path) != size:
            time.sleep(0.005)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def bench_upload(stand, work):
    from halvoracore.transfer_handlers import LocalToWorkerFileTransferHandler

    source = os.path.join(work, "big.bin")
    with open(source, "wb") as f:
        for _ in range(BIG_FILE // MB):
            f.write(os.urandom(MB))

    def ours():
        handler = LocalToWorkerFileTransferHandler(stand.socket(), [source], "/w/in/", None, work, False)
        handler.load_source_file_status()
        handler.transfer()
        stand.wait_for("/w/in/big.bin", BIG_FILE)

    def ref():
        ws = websocket.create_connection(stand.url, timeout=60)
        with open(source, "rb") as f:
            while chunk := f.read(CHUNK):
                ws.send_binary(chunk)
        ws.send(request("GetFileStatus", node_path_list=["/none"], recursive=True))
        ws.recv()  # answered once every chunk before it was taken in
        ws.close()

    report("upload_256mb_worker", timed(ours), timed(ref))
    return source


def bench_download(stand, work):
    from halvoracore.transfer_handlers import NodeToLocalFileTransferHandler

    target = os.path.join(work, "dl")

    def ours():
        handler = NodeToLocalFileTransferHandler(stand.socket(), ["/w/in/big.bin"], target, None, "/w/in/", False)
        handler.transfer()

    def ref():
        ws = websocket.create_connection(stand.url, timeout=60)
        ws.send(request("RawDownload", path="/w/in/big.bin"))
        with open(os.path.join(work, "raw.bin"), "wb") as f:
            while isinstance(part := ws.recv(), bytes):
                f.write(part)
        ws.close()

    report("download_256mb_worker", timed(ours), timed(ref))
    assert os.path.getsize(os.path.join(target, "big.bin")) == BIG_FILE


def peak_memory(stand, work, source):
    """Peak Python memory of one upload and one download, in chunk sizes."""
    from halvoracore.transfer_handlers import LocalToWorkerFileTransferHandler, NodeToLocalFileTransferHandler

    def upload():
        handler = LocalToWorkerFileTransferHandler(stand.socket(), [source], "/w/mem/", None, work, False)
        handler.load_source_file_status()
        handler.transfer()

    def download():
        NodeToLocalFileTransferHandler(stand.socket(), ["/w/in/big.bin"], os.path.join(work, "mem"), None, "/w/in/",
                                       False).transfer()

    for case, fn in [("upload", upload), ("download", download)]:
        tracemalloc.start()
        fn()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print(f"MEMORY {case}_256mb_worker peak={peak / MB:.1f}MB chunk={CHUNK / MB:.0f}MB "
              f"chunks={peak / CHUNK:.2f}", flush=True)


def bench_local_copy(work):
    from halvoracore.transfer_handlers import LocalToLocalFileTransferHandler

    source = os.path.join(work, "small")
    for i in range(COPY_FILES):
        folder = os.path.join(source, f"d{i % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:04d}.bin"), "wb") as f:
            f.write(os.urandom(COPY_SIZE))
    target = os.path.join(work, "small_copy")

    def clear():
        shutil.rmtree(target, ignore_errors=True)

    def ours():
        handler = LocalToLocalFileTransferHandler([source], target, None, work + "/")
        handler.load_source_file_status()
        handler.load_target_file_status()
        handler.transfer()

    report("local_copy_1000_files", timed(ours, clear, 5), timed(lambda: shutil.copytree(source, target), clear, 5))


def bench_skip_status(work):
    from halvoracore.transfer_handlers import LocalToLocalFileTransferHandler

    source, target = os.path.join(work, "many"), os.path.join(work, "many_copy")
    for i in range(STATUS_FILES):
        folder = os.path.join(source, f"d{i % 100:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
            f.write(b"x" * (i % 97))
    shutil.copytree(source, os.path.join(target, "many"))

    def ours():
        handler = LocalToLocalFileTransferHandler([source], target, None, work + "/")
        handler.load_source_file_status()
        handler.load_target_file_status()
        handler.transfer()

    def tree(root):
        listed = {}
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                st = os.stat(path)
                listed[os.path.relpath(path, root)] = (st.st_size, st.st_mtime)
        return listed

    def ref():
        there = tree(os.path.join(target, "many"))
        changed = [p for p, (size, epoch) in tree(source).items()
                   if p not in there or there[p][0] != size or abs(there[p][1] - epoch) >= 1e-4]
        assert not changed

    ours()
    report("skip_unchanged_status_10000_files", timed(ours, runs=5), timed(ref, runs=5))


def bench_skip_decide(stand, work):
    from types import SimpleNamespace

    from halvoracore.core_types import OPResult
    from halvoracore.node_socket import WebSocketClient
    from halvoracore.wire_messages import FileStatus

    local, listing = os.path.join(work, "decide"), []
    for i in range(DECIDE_FILES):
        name = f"d{i % 100:02d}/f{i:06d}.txt"
        os.makedirs(os.path.join(local, name[:3]), exist_ok=True)
        with open(os.path.join(local, name), "wb") as f:
            f.write(b"x" * (i % 7))
        st = os.stat(os.path.join(local, name))
        listing.append(FileStatus(file_path="/w/out/" + name, file_size=st.st_size, file_epoch=st.st_mtime))
    answer = SimpleNamespace(op_result=OPResult(success=True), file_status_list=listing)

    class Listed(WebSocketClient):
        """The worker's listing without the worker: every file is unchanged, so nothing is asked."""

        def api_get_response(self, request, reconnect=True, auto_shutdown=True, compress=None):
            return answer

    client = Listed(stand.node, process_id=stand.process_id)

    def ours():
        client.api_download_files(["/w/out"], local, "/w/out", True, True)

    def ref():
        here = {}
        for folder, _, names in os.walk(local):
            for name in names:
                path = os.path.join(folder, name)
                st = os.stat(path)
                here[path] = (st.st_size, st.st_mtime)
        changed = []
        for status in listing:
            mine = here.get(os.path.join(local, status.file_path[len("/w/out/"):]))
            if mine is None or mine[0] != status.file_size or abs(mine[1] - status.file_epoch) >= 1e-4:
                changed.append(status.file_path)
        assert not changed

    report("skip_decide_100000_files", timed(ours), timed(ref))


def moto_bucket():
    """moto's server in a process of its own, a bucket "bench" in it, a boto3
    client and the connection configuration of that bucket."""
    import boto3

    from halvoracore.wire_base import S3ConnConf

    port = free_port()
    moto = child(f"import logging, sys\nlogging.getLogger('werkzeug').setLevel(logging.WARNING)\n"
                 f"from moto.server import ThreadedMotoServer\n"
                 f"s = ThreadedMotoServer(ip_address='127.0.0.1', port={port}, verbose=False)\ns.start()\n"
                 f"print('up', flush=True)\nsys.stdin.read()\ns.stop()\n")
    moto.stdout.readline()
    endpoint = f"http://127.0.0.1:{port}"
    keys = {"aws_access_key_id": "bench-key", "aws_secret_access_key": "bench-secret"}
    s3 = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1", **keys)
    s3.create_bucket(Bucket="bench")
    return moto, s3, S3ConnConf(endpoint_url=endpoint, aws_region="us-east-1", s3_bucket="bench", **keys)


def bench_s3_upload(stand, work):
    from halvoracore.transfer_handlers import LocalToCloudFileTransferHandler

    moto, s3, conf = moto_bucket()
    source = os.path.join(work, "s3.bin")
    with open(source, "wb") as f:
        f.write(os.urandom(S3_FILE))

    def stored(key):
        try:
            return s3.head_object(Bucket="bench", Key=key)["ContentLength"] == S3_FILE
        except s3.exceptions.ClientError:
            return False

    def ours():
        key = f"up/{uuid.uuid4().hex}/"
        handler = LocalToCloudFileTransferHandler(stand.socket(), conf, [source], key, None, work + "/", False)
        handler.load_source_file_status()
        handler.transfer()
        while not stored(key + "s3.bin"):  # the worker stores the file once the stream has ended
            time.sleep(0.005)

    def ref():
        s3.upload_file(source, "bench", f"ref/{uuid.uuid4().hex}")

    try:
        report("s3_upload_100mb", timed(ours), timed(ref))
    finally:
        moto.stdin.close()
        moto.wait(10)


def bench_s3_download(stand, work):
    from halvoracore.transfer_handlers import CloudToLocalFileTransferHandler
    from halvoracore.wire_base import LocalFileConnConf

    moto, s3, conf = moto_bucket()
    s3.put_object(Bucket="bench", Key="down/s3.bin", Body=os.urandom(S3_FILE))

    def ours():
        handler = CloudToLocalFileTransferHandler(stand.socket(), conf, LocalFileConnConf(), ["down/s3.bin"],
                                                  os.path.join(work, "s3-ours"), None, "down/", False)
        handler.load_source_file_status()
        handler.transfer()

    def ref():
        s3.download_file("bench", "down/s3.bin", os.path.join(work, "s3-ref.bin"))

    try:
        report("s3_download_100mb", timed(ours, runs=5), timed(ref, runs=5))
    finally:
        moto.stdin.close()
        moto.wait(10)


def main():
    work = tempfile.mkdtemp(prefix="hlv-bench-transfers-")
    stand = Stand()
    try:
        source = bench_upload(stand, work)
        bench_download(stand, work)
        peak_memory(stand, work, source)
        bench_local_copy(work)
        bench_skip_status(work)
        bench_skip_decide(stand, work)
        bench_s3_upload(stand, work)
        bench_s3_download(stand, work)
    finally:
        stand.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
