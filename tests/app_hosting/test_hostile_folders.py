"""Model and app uploads of a folder whose entries lead out of it or block when opened: each upload ends, sends only
the folder's own regular files, and says what it left out."""
import logging
import os
import socket

import pytest

from tests.app_hosting.test_upload import PING, UPLOAD, expect, requests_of
from tests.app_hosting.test_upload import upload as upload_app
from tests.model_hosting.test_upload import expect_post, parts_of
from tests.model_hosting.test_upload import upload as upload_model

pytestmark = pytest.mark.timeout(60)

PRIVATE = b"-----BEGIN PRIVATE KEY----- outside the folder"
LINK_OUT, SPECIAL = "Skipping link outside {} folder: ", "skipping non-regular file: "


def link_to_key(folder, outside):
    os.symlink(outside / "id_rsa", folder / "model.pkl")


def chain_leading_out(folder, outside):
    os.symlink(outside / "id_rsa", folder / "hop")
    os.symlink("hop", folder / "model.pkl")


def through_a_linked_folder(folder, outside):
    os.symlink(outside, folder / "linked")
    os.symlink("linked/id_rsa", folder / "model.pkl")


def link_to_folder_outside(folder, outside):
    os.symlink(outside, folder / "model.pkl")


def link_to_device(folder, outside):
    os.symlink("/dev/zero", folder / "model.pkl")


def fifo(folder, outside):
    os.mkfifo(folder / "model.pkl")


def unix_socket(folder, outside):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(folder / "model.pkl"))


def link_to_fifo_inside(folder, outside):
    os.mkfifo(folder / "pipe")
    os.symlink("pipe", folder / "model.pkl")


def loop(folder, outside):
    os.symlink("model.pkl", folder / "again")
    os.symlink("again", folder / "model.pkl")


def broken_link(folder, outside):
    os.symlink("absent.bin", folder / "model.pkl")


def chain_staying_inside(folder, outside):
    (folder / "sub").mkdir()
    (folder / "sub" / "real.bin").write_bytes(b"weights")
    os.symlink("sub/real.bin", folder / "hop")
    os.symlink("hop", folder / "model.pkl")


# entry maker, (word the model road logs, word the app road logs) about model.pkl, what the app road sends (or the
# error that ends it: a broken link inside the folder fails its reading, as it always has)
ROWS = [
    (link_to_key, (LINK_OUT, LINK_OUT), {"model.py"}),
    (chain_leading_out, (LINK_OUT, LINK_OUT), {"model.py"}),
    (through_a_linked_folder, (LINK_OUT, LINK_OUT), {"model.py"}),
    (link_to_folder_outside, (LINK_OUT, None), {"model.py"}),
    (link_to_device, (LINK_OUT, LINK_OUT), {"model.py"}),
    (fifo, (SPECIAL, SPECIAL), {"model.py"}),
    (unix_socket, (SPECIAL, SPECIAL), {"model.py"}),
    (link_to_fifo_inside, (SPECIAL, SPECIAL), {"model.py"}),
    (loop, (None, None), "OSError occurred: [Errno 40] Too many levels of symbolic links"),
    (broken_link, (None, None), "FileNotFoundError occurred: [Errno 2] No such file or directory"),
    (chain_staying_inside, (None, None), {"model.py", "model.pkl", "hop", "sub/real.bin"}),
]


@pytest.fixture
def hostile(tmp_path):
    def make(entry):
        outside, folder = tmp_path / "home", tmp_path / "folder"
        outside.mkdir()
        (outside / "id_rsa").write_bytes(PRIVATE)
        folder.mkdir()
        (folder / "model.py").write_bytes(b"def predict(x): return x")
        entry(folder, outside)
        return folder
    return make


def sent(httpserver):
    return b"".join(r.get_data() for r, _ in httpserver.log)


def words_about_model_pkl(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING and "model.pkl" in r.getMessage()]


@pytest.mark.parametrize("entry, words, _", ROWS, ids=[row[0].__name__ for row in ROWS])
def test_model_upload_sends_only_the_folders_own_files(httpserver, sleeps, hostile, halvora_caplog, entry, words, _):
    folder = hostile(entry)
    expect_post(httpserver, 200)
    address, result = upload_model(httpserver, str(folder))
    assert result.status == "success", result.msgs
    [(request, _)] = httpserver.log
    names = [name for name, _, _ in parts_of(request)]
    if entry is chain_staying_inside:
        assert names == ["model.pkl", "model.py", "model.json"] and b"weights" in request.get_data()
    else:
        assert names == ["model.py", "model.json"]
    assert PRIVATE not in request.get_data()
    expected = [words[0].format("model") + "model.pkl"] if words[0] else []
    assert words_about_model_pkl(halvora_caplog) == expected


@pytest.mark.parametrize("entry, words, outcome", ROWS, ids=[row[0].__name__ for row in ROWS])
def test_app_upload_sends_only_the_folders_own_files(httpserver, sleeps, hostile, halvora_caplog, entry, words,
                                                     outcome):
    folder = hostile(entry)
    expect(httpserver, PING, 200)
    expect(httpserver, UPLOAD, 200)
    info, result = upload_app(httpserver, str(folder))
    if isinstance(outcome, str):
        assert result.msg.startswith("Error happened while trying to upload app files.")
        assert outcome in result.details
        assert requests_of(httpserver, "POST") == []
    else:
        assert result.status == "success", result.msgs
        [post] = requests_of(httpserver, "POST")
        assert {name for name, _, _ in parts_of(post)} == outcome
    assert PRIVATE not in sent(httpserver)
    expected = [words[1].format("app") + "model.pkl"] if words[1] else []
    assert words_about_model_pkl(halvora_caplog) == expected
