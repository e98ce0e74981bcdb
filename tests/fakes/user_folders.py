"""A user's folder with files of its own and one entry that no road may read:
a link that leads out (directly, through a chain, to a folder), a loop of
links, a FIFO (whose open blocks for ever), a socket or a broken link.

`plant(folder, kind)` puts the entry of that kind into the folder as
"bad.py", with whatever it points at beside the folder, in "outside/".
"""
import os
import socket

KINDS = ["link_to_file_outside", "chain_out", "link_to_folder_outside", "loop", "fifo", "socket", "broken_link"]


def plant(folder, kind):
    outside = folder.parent / "outside"
    (outside / "private").mkdir(parents=True, exist_ok=True)
    (outside / "id_rsa").write_bytes(b"private key")
    (outside / "private" / "secret.py").write_bytes(b"secret")
    bad = folder / "bad.py"
    if kind == "link_to_file_outside":
        os.symlink(outside / "id_rsa", bad)
    elif kind == "chain_out":
        os.symlink(outside / "id_rsa", folder / "hop")
        os.symlink("hop", bad)
    elif kind == "link_to_folder_outside":
        os.symlink(outside / "private", bad)
    elif kind == "loop":
        os.symlink("bad.py", bad)
    elif kind == "fifo":
        os.mkfifo(bad)
    elif kind == "socket":
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(str(bad))
    else:
        os.symlink("absent.py", bad)
    return bad
