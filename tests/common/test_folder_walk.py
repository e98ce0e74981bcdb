"""The walk of a user's folder: links that lead out, special files and broken links are skipped with a word,
never opened; everything else is read as the folder holds it."""
import logging
import os
import socket

import pytest

import _common_probe as probe

pytestmark = pytest.mark.timeout(30)


@pytest.fixture
def hostile(tmp_path):
    """A folder beside a private key and a private folder, holding every kind of entry that must stay home."""
    (tmp_path / "id_rsa").write_bytes(b"private key")
    (tmp_path / "private").mkdir()
    (tmp_path / "private" / "secret.txt").write_bytes(b"secret")
    top = tmp_path / "top"
    (top / "sub").mkdir(parents=True)
    (top / "app.py").write_bytes(b"app")
    (top / "sub" / "page.py").write_bytes(b"page")
    os.symlink(tmp_path / "id_rsa", top / "key.py")
    os.symlink("key.py", top / "chain_out.py")
    os.symlink("sub/page.py", top / "chain_a.py")
    os.symlink("chain_a.py", top / "chain_b.py")
    os.symlink(tmp_path / "private", top / "private_dir")
    os.symlink("private_dir/secret.txt", top / "through_dir.txt")
    os.symlink("sub", top / "sub_link")
    os.symlink("loop_b", top / "loop_a")
    os.symlink("loop_a", top / "loop_b")
    os.symlink("absent.py", top / "broken.py")
    os.mkfifo(top / "pipe.py")
    os.symlink("pipe.py", top / "to_pipe.py")
    os.symlink("/dev/null", top / "null.py")
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(top / "sock.py"))
    return top


KINDS = {
    "app.py": "regular", "sub/page.py": "regular", "chain_a.py": "regular", "chain_b.py": "regular",
    "key.py": "link_outside", "chain_out.py": "link_outside", "through_dir.txt": "link_outside",
    "null.py": "link_outside", "pipe.py": "special", "to_pipe.py": "special", "sock.py": "special",
    "loop_a": "broken", "loop_b": "broken", "broken.py": "broken",
    "sub_link": "folder", "private_dir": "link_outside", "sub": "folder",
}


def test_each_entry_is_classified_without_being_opened(hostile):
    assert {name: probe.classify_entry(os.path.join(hostile, name), str(hostile)) for name in KINDS} == KINDS


def test_a_folder_reached_through_a_link_is_measured_by_its_real_path(tmp_path):
    (tmp_path / "real").mkdir()
    (tmp_path / "real" / "model.pkl").write_bytes(b"m")
    os.symlink("real", tmp_path / "linked")
    os.symlink(tmp_path / "real" / "model.pkl", tmp_path / "real" / "absolute.pkl")
    assert probe.classify_entry(str(tmp_path / "linked" / "absolute.pkl"), str(tmp_path / "linked")) == "regular"
    (tmp_path / "rea").mkdir()  # a prefix of the target's folder name, not a folder holding it
    os.symlink("../real/model.pkl", tmp_path / "rea" / "model.pkl")
    assert probe.classify_entry(str(tmp_path / "rea" / "model.pkl"), str(tmp_path / "rea")) == "link_outside"


def test_walk_reads_only_what_stays_in_the_folder_and_says_why(hostile, halvora_caplog):
    logger = logging.getLogger("halvora.core")
    files, skipped = probe.walk_folder(str(hostile), noun="app", logger=logger)
    assert sorted(rel for rel, _, _ in files) == ["app.py", "chain_a.py", "chain_b.py", "sub/page.py"]
    assert all(path == os.path.join(hostile, rel) for rel, path, _ in files)
    words = sorted(r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING)
    assert words == sorted(
        [f"Skipping link outside app folder: {n}" for n in ("chain_out.py", "key.py", "null.py", "through_dir.txt")]
        + [f"skipping non-regular file: {n}" for n in ("pipe.py", "sock.py", "to_pipe.py")]
        + [f"skipping broken link: {n}" for n in ("broken.py", "loop_a", "loop_b")])
    assert len(skipped) == 10


def test_kept_broken_links_are_listed_with_the_files(hostile):
    files, skipped = probe.walk_folder(str(hostile), keep_broken=True)
    assert {rel for rel, _, kind in files if kind == "broken"} == {"broken.py", "loop_a", "loop_b"}
    assert {kind for _, _, kind in skipped} == {"link_outside", "special"}


def test_hidden_names_stay_home_when_asked(tmp_path):
    (tmp_path / ".git").mkdir()
    (tmp_path / ".git" / "config").write_bytes(b"")
    (tmp_path / ".env").write_bytes(b"")
    (tmp_path / "a.py").write_bytes(b"")
    assert [rel for rel, _, _ in probe.walk_folder(str(tmp_path), skip_hidden=True)[0]] == ["a.py"]
    assert len(probe.walk_folder(str(tmp_path))[0]) == 3


def test_bytes_and_relative_folders_give_paths_of_their_own_kind(tmp_path, monkeypatch):
    name = b"caf\xe9.py"  # not UTF-8: only a bytes path names it
    with open(os.path.join(os.fsencode(tmp_path), name), "wb") as f:
        f.write(b"x")
    files, _ = probe.walk_folder(os.fsencode(tmp_path))
    assert files == [(name, os.path.join(os.fsencode(tmp_path), name), "regular")]
    monkeypatch.chdir(tmp_path.parent)
    files, _ = probe.walk_folder(tmp_path.name)
    assert [path for _, path, _ in files] == [os.path.join(tmp_path.name, os.fsdecode(name))]


def test_a_missing_folder_gives_nothing(tmp_path):
    assert probe.walk_folder(str(tmp_path / "absent")) == ([], [])
