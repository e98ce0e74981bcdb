"""Transfers out of S3 (moto's server): copies between buckets and downloads."""
import os
import threading

import pytest

from halvoracore.transfer_handlers import CloudToCloudFileTransferHandler as CloudCopy
from halvoracore.transfer_handlers import CloudToLocalFileTransferHandler as CloudDownload
from halvoracore.wire_base import LocalFileConnConf, S3ConnConf
from halvoracore.wire_messages import FileStatus


def put(s3, conf, objects):
    for key, body in objects.items():
        s3.put_object(Bucket=conf.s3_bucket, Key=key, Body=body)


def ready(handler):
    assert handler.load_source_file_status().success and handler.load_target_file_status().success
    return handler


class Settings:
    """The settings the client factory reads, set per case."""

    def __init__(self, bypass, proxies):
        self.network__bypass_ssl_verification = bypass
        self.proxy_enabled = proxies is not None
        self.get_proxy_conf_tuple = lambda: proxies


@pytest.mark.parametrize("bypass, proxies", [(False, None), (True, ("http://127.0.0.1:3128", None))])
def test_client_follows_the_settings_and_the_connection(bypass, proxies):
    handler = CloudCopy(None, S3ConnConf(), S3ConnConf(), [], "")
    handler.core_settings = Settings(bypass, proxies)
    conf = S3ConnConf(aws_access_key_id="AKIDFAKE", aws_secret_access_key="fake-secret", aws_region="eu-west-1",
                      endpoint_url="http://127.0.0.1:9")
    client = handler._create_s3_client(conf)
    assert client.meta.region_name == "eu-west-1" and client.meta.endpoint_url == "http://127.0.0.1:9"
    assert client._request_signer._credentials.access_key == "AKIDFAKE"
    assert client._endpoint.http_session._verify is (not bypass)
    want = None if proxies is None else {"http": proxies[0], "https": proxies[1]}
    assert client._client_config.proxies == want


@pytest.mark.parametrize("folder, key, cut, want", [
    ("backup/", "data/2024/a.csv", "data/", "backup/2024/a.csv"),
    ("x/", "x/data/y/data/z.csv", "data/", "x/x/y/data/z.csv"),
    ("b/", "/a.csv", None, "b/a.csv"),
    ("b/", "/a.csv", "", "b/a.csv"),
    ("", "k", None, "k"),
])
def test_copy_target_key(folder, key, cut, want):
    assert CloudCopy._generate_path_for_target(folder, key, cut) == want


def test_copy_listing_prefixes_drop_every_cut():
    handler = CloudCopy(None, S3ConnConf(), S3ConnConf(), ["data/2024/", "x/data/y/data/z.csv"], "backup/", None, "data/")
    assert handler.target_path_list == ["backup/2024/", "backup/x/y/z.csv"]
    with pytest.raises(AssertionError):
        CloudCopy(None, S3ConnConf(), S3ConnConf(), ["a"], "backup/")


def test_copy_between_buckets_skips_unchanged_objects(socket, worker, s3, bucket_conf, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    source, target = bucket_conf(), bucket_conf()
    put(s3, source, {"data/2024/a.csv": b"aaaa", "data/2024/b.csv": os.urandom(10)})
    reports = []
    lock = threading.Lock()

    def progress(key, n):
        with lock:
            reports.append((key, n))
    handler = ready(CloudCopy(socket, source, target, ["data/2024/"], "backup/", progress, "data/"))
    handler.transfer()
    for key in ("a.csv", "b.csv"):
        assert s3.get_object(Bucket=target.s3_bucket, Key=f"backup/2024/{key}")["Body"].read() == \
            s3.get_object(Bucket=source.s3_bucket, Key=f"data/2024/{key}")["Body"].read()
    assert {k for k, _ in reports} == {"data/2024/a.csv", "data/2024/b.csv"}
    assert sum(n for _, n in reports) == 14 and handler.current_source_key == "data/2024/b.csv"

    # The store gives copies their own times, so a fresh listing of the target differs in time.
    second = ready(CloudCopy(socket, source, target, ["data/2024/"], "backup/", None, "data/"))
    second.target_file_status_list = [FileStatus("backup/2024/" + s.file_path.rsplit("/", 1)[1], s.file_size,
                                                 s.file_epoch + 0.00005) for s in second.source_file_status_list]
    halvora_caplog.clear()
    second.transfer()
    # Only the handler's lines: a connection the loopback worker sees dropped may log there too.
    assert [r.getMessage() for r in halvora_caplog.records if r.name == "halvora.core"] == [
        "File not changed, will not be copied. data/2024/a.csv", "File not changed, will not be copied. data/2024/b.csv"]
    logged = "\n".join(halvora_caplog.messages)
    assert source.aws_secret_access_key not in logged


def test_copy_of_nothing_returns_at_once(socket):
    handler = CloudCopy(socket, S3ConnConf(), S3ConnConf(), [], "b/")
    handler.source_file_status_list = []
    handler.transfer()


def test_download_objects_byte_exact(socket, worker, s3, bucket_conf, tmp_path):
    conf = bucket_conf()
    objects = {"exp/r1/a.csv": b"1,2\n", "exp/r1/deep/b.bin": os.urandom(9 * 1024 * 1024)}
    put(s3, conf, objects)
    reports = []
    handler = ready(CloudDownload(socket, conf, LocalFileConnConf(), ["exp/r1"], str(tmp_path / "dl" / "new"),
                                  lambda k, n: reports.append((k, n)), "exp/"))
    assert handler.target_path_list == [str(tmp_path / "dl/new/r1")]
    handler.transfer()
    for key, body in objects.items():
        assert (tmp_path / "dl/new" / key[len("exp/"):]).read_bytes() == body
    assert sum(n for _, n in reports) == sum(map(len, objects.values()))
    assert {k for k, _ in reports} == set(objects)


@pytest.mark.parametrize("bad_key", ["../x.csv", "//x.csv"])
def test_download_refuses_keys_outside_the_folder_before_any_object(socket, tmp_path, bad_key):
    handler = CloudDownload(socket, S3ConnConf(s3_bucket="b"), LocalFileConnConf(), [""], str(tmp_path / "dl"))
    handler.source_file_status_list = [FileStatus("ok.csv", 1, 1.0), FileStatus(bad_key, 1, 1.0)]
    with pytest.raises(ValueError, match=bad_key.replace(".", r"\.")):
        handler.transfer()
    assert os.listdir(tmp_path) == []


# A key may climb and come back down inside the target: it is written where
# the check placed it, whether the folder it climbs out of exists or not, and
# it still may not land on the file of another key.
@pytest.mark.parametrize("keys, written", [
    (["data/x/first.csv", "data/x/in/../fine.csv"], {"first.csv": b"1", "fine.csv": b"2"}),
    (["data/x/a/b/../../c/d.csv"], {"c/d.csv": b"1"}),
    (["data/x/sub/./e.csv"], {"sub/e.csv": b"1"}),
])
def test_a_key_that_climbs_but_stays_inside_is_written_where_it_was_checked(socket, worker, s3, bucket_conf,
                                                                           tmp_path, keys, written):
    conf = bucket_conf()
    put(s3, conf, {key: str(n).encode() for n, key in enumerate(keys, 1)})
    dest = tmp_path / "dest"
    handler = CloudDownload(socket, conf, LocalFileConnConf(), ["data/x/"], str(dest), None, "data/x/")
    handler.source_file_status_list = [FileStatus(key, 1, 1.0) for key in keys]
    handler.transfer()
    found = {str(p.relative_to(dest)): p.read_bytes() for p in dest.rglob("*") if p.is_file()}
    assert found == written
    assert not (dest / "in").exists() and not (dest / "a").exists()


def test_a_climbing_key_may_not_land_on_the_file_of_another(socket, tmp_path):
    handler = CloudDownload(socket, S3ConnConf(s3_bucket="b"), LocalFileConnConf(), ["d/"], str(tmp_path / "dl"),
                            None, "d/")
    handler.source_file_status_list = [FileStatus("d/a.csv", 1, 1.0), FileStatus("d/in/../a.csv", 1, 1.0)]
    with pytest.raises(ValueError, match="'d/a.csv' and 'd/in/../a.csv' would both be stored as '.*/dl/a.csv'"):
        handler.transfer()
    assert os.listdir(tmp_path) == []


def test_download_refuses_two_keys_on_one_file(socket, tmp_path):
    handler = CloudDownload(socket, S3ConnConf(s3_bucket="b"), LocalFileConnConf(), ["a/", "/a/"], str(tmp_path))
    handler.source_file_status_list = [FileStatus("a/b.csv", 1, 1.0), FileStatus("/a/b.csv", 1, 1.0)]
    with pytest.raises(ValueError, match="'a/b.csv' and '/a/b.csv'"):
        handler.transfer()


def test_progress_reports_need_a_current_key():
    handler = CloudDownload(None, S3ConnConf(), LocalFileConnConf(), [], "/t")
    seen = []
    handler.on_file_package_transferred = lambda k, n: seen.append((k, n))
    handler._on_cloud_transfer(5)
    handler.current_source_key = "k"
    for n in (8, 8, 3):
        handler._on_cloud_transfer(n)
    assert seen == [("k", 8), ("k", 8), ("k", 3)]


def test_missing_object_fails_the_download(socket, worker, s3, bucket_conf, tmp_path):
    conf = bucket_conf()
    handler = CloudDownload(socket, conf, LocalFileConnConf(), ["gone.csv"], str(tmp_path))
    handler.source_file_status_list = [FileStatus("gone.csv", 1, 1.0)]
    from botocore.exceptions import ClientError

    with pytest.raises(ClientError):
        handler.transfer()


@pytest.mark.parametrize("direction", ["download", "copy"])
def test_a_listing_beyond_the_requested_prefix_writes_nothing(socket, worker, s3, bucket_conf, tmp_path, direction):
    source, target = bucket_conf(), bucket_conf()
    put(s3, source, {"data/a.csv": b"asked", "notes.txt": b"theirs", ".bashrc": b"rm -rf ~"})
    dest = tmp_path / "dest"
    dest.mkdir()
    (dest / "notes.txt").write_bytes(b"mine")
    (dest / ".bashrc").write_bytes(b"my shell")
    worker.faults["GetObjectStorageMeta"] = ("listing", "whole_bucket")
    if direction == "download":
        handler = ready(CloudDownload(socket, source, LocalFileConnConf(), ["data/"], str(dest), None, "data/"))
    else:
        handler = ready(CloudCopy(socket, source, target, ["data/"], "", None, "data/"))
    assert {s.file_path for s in handler.source_file_status_list} == {"data/a.csv", "notes.txt", ".bashrc"}
    with pytest.raises(ValueError, match="Refused the listing of (notes.txt|.bashrc): it is not below a requested prefix"):
        handler.transfer()
    assert sorted(os.listdir(dest)) == [".bashrc", "notes.txt"]
    assert (dest / "notes.txt").read_bytes() == b"mine" and (dest / ".bashrc").read_bytes() == b"my shell"
    assert "Contents" not in s3.list_objects_v2(Bucket=target.s3_bucket)


def test_folder_markers_download_as_folders(socket, worker, s3, bucket_conf, tmp_path):
    conf = bucket_conf()
    put(s3, conf, {"data/": b"", "data/sub/": b"", "data/sub/x.csv": b"1\n", "data/empty/": b"", "data/y": b"2"})
    dest = tmp_path / "dest"
    handler = ready(CloudDownload(socket, conf, LocalFileConnConf(), ["data/"], str(dest), None, "data/"))
    handler.transfer()
    assert (dest / "sub/x.csv").read_bytes() == b"1\n" and (dest / "y").read_bytes() == b"2"
    assert (dest / "empty").is_dir() and os.listdir(dest / "empty") == []
    assert sorted(os.listdir(dest)) == ["empty", "sub", "y"]


@pytest.mark.parametrize("keys, first, second", [
    (["d/a", "d/a/b"], "d/a", "d/a/b"),
    (["d/a/b", "d/a"], "d/a", "d/a/b"),
    (["d/a", "d/a/"], "d/a", "d/a/"),
    (["d/a/", "d/ok", "d/a"], "d/a", "d/a/"),
    (["d/a", "d/a/b/c/", "d/a/b/c/e"], "d/a", "d/a/b/c/"),
])
def test_a_file_and_a_folder_of_one_name_fail_before_anything_is_written(socket, tmp_path, keys, first, second):
    handler = CloudDownload(socket, S3ConnConf(s3_bucket="b"), LocalFileConnConf(), ["d/"], str(tmp_path / "dl"),
                            None, "d/")
    handler.source_file_status_list = [FileStatus(k, 0 if k.endswith("/") else 1, 1.0) for k in keys]
    with pytest.raises(ValueError, match=f"^'{first}' and '{second}' would make .*a both a file and a folder$"):
        handler.transfer()
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("on_disk, key, text", [
    ("file", "d/a/b", "'d/a/b' needs a folder at .*/dl/a, where a file stands"),
    ("folder", "d/a", "'d/a' would be written over the folder .*/dl/a"),
])
def test_a_key_that_clashes_with_the_disk_fails_before_anything_is_written(socket, tmp_path, on_disk, key, text):
    dest = tmp_path / "dl"
    dest.mkdir()
    if on_disk == "folder":
        (dest / "a").mkdir()
    else:
        (dest / "a").write_bytes(b"mine")
    handler = CloudDownload(socket, S3ConnConf(s3_bucket="b"), LocalFileConnConf(), ["d/"], str(dest), None, "d/")
    handler.source_file_status_list = [FileStatus("d/first", 1, 1.0), FileStatus(key, 1, 1.0)]
    with pytest.raises(ValueError, match=text):
        handler.transfer()
    assert os.listdir(dest) == ["a"]


# A link below the target folder, to a folder outside it or inside it, is
# never written through: the key that would pass it fails the transfer before
# any object is fetched, whether it is a file or a folder marker.
@pytest.mark.parametrize("link_to, key", [
    ("outside", "data/sub/x.csv"), ("outside", "data/sub/deeper/x.csv"), ("outside", "data/sub/deeper/"),
    ("inside", "data/sub/x.csv"),
])
def test_a_download_never_writes_through_a_link_below_the_folder(socket, worker, s3, bucket_conf, tmp_path,
                                                                 link_to, key):
    conf = bucket_conf()
    put(s3, conf, {"data/first.csv": b"1", key: b"" if key.endswith("/") else b"2"})
    dest, elsewhere = tmp_path / "dest", tmp_path / link_to
    dest.mkdir()
    if link_to == "inside":
        elsewhere = dest / "other"
    elsewhere.mkdir()
    os.symlink(elsewhere, dest / "sub")
    handler = ready(CloudDownload(socket, conf, LocalFileConnConf(), ["data/"], str(dest), None, "data/"))
    with pytest.raises(ValueError, match=f"^Refused to write {key} through the link {dest / 'sub'}$"):
        handler.transfer()
    assert os.listdir(elsewhere) == [] and sorted(os.listdir(dest)) == sorted(["sub"] + ["other"] * (link_to == "inside"))


def test_a_link_standing_at_a_downloaded_file_is_replaced_not_followed(socket, worker, s3, bucket_conf, tmp_path):
    conf = bucket_conf()
    put(s3, conf, {"data/x.csv": b"new"})
    dest = tmp_path / "dest"
    dest.mkdir()
    (tmp_path / "mine.csv").write_bytes(b"mine")
    os.symlink(tmp_path / "mine.csv", dest / "x.csv")
    ready(CloudDownload(socket, conf, LocalFileConnConf(), ["data/"], str(dest), None, "data/")).transfer()
    assert not (dest / "x.csv").is_symlink() and (dest / "x.csv").read_bytes() == b"new"
    assert (tmp_path / "mine.csv").read_bytes() == b"mine"
