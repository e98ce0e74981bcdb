"""Stand-in for the package module `util`, which the platform provides.

Only the names and fields this library uses are here.
"""

import os
import sys


class UnauthorizedError(Exception):
    """The console refused, or no credentials are left to ask it with."""


class OSHelper:
    @staticmethod
    def is_windows():
        return sys.platform.startswith("win")

    @staticmethod
    def is_mac():
        return sys.platform == "darwin"

    @staticmethod
    def make_windows_file_hidden(path):
        import ctypes

        file_attribute_hidden = 0x02
        if not ctypes.windll.kernel32.SetFileAttributesW(os.fspath(path), file_attribute_hidden):
            raise ctypes.WinError()


class CodeMetaUtil:
    @staticmethod
    def get_last_function_name(code):
        """The name of the last top-level function that `code` defines, or None."""
        import ast

        names = [n.name for n in ast.parse(code).body if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef))]
        return names[-1] if names else None

    @staticmethod
    def get_last_function(code):
        """The syntax-tree node of the last top-level function that `code` defines."""
        import ast

        functions = [n for n in ast.parse(code).body if isinstance(n, ast.FunctionDef)]
        if not functions:
            raise ValueError("The code defines no function")
        return functions[-1]

    @staticmethod
    def is_worker_required(code, function_name):
        """Whether the code text, with `function_name` as its primary function, can only run on a worker."""
        import ast

        return CodeMetaUtil.is_worker_required_parsed(ast.parse(code), function_name)

    @staticmethod
    def is_worker_required_parsed(tree, function_name):
        """Whether the snippet whose module syntax tree is `tree` can only run on a worker."""
        return False

    @staticmethod
    def get_supported_engines_parsed(tree, function_name):
        """The HLVEng members the snippet supports, or None when it does not say."""
        return None


class HLVDateUtil:
    @staticmethod
    def parse(value):
        """A local date-time from seconds since the epoch or an ISO text; None when unreadable."""
        from datetime import datetime

        try:
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                return datetime.fromtimestamp(value)
            return datetime.fromisoformat(value)
        except (TypeError, ValueError, OverflowError, OSError):
            return None


class ObjectMetaTextUtil:
    @staticmethod
    def split_to_prefix_and_name(key):
        """(prefix, name) of an object-storage key: the prefix keeps its trailing "/", "" without a folder part."""
        prefix, sep, name = key.rpartition("/")
        return prefix + sep, name

    @staticmethod
    def get_extension(file_path):
        """The extension of the file name with its leading dot, as written, or None when it has none."""
        extension = os.path.splitext(os.path.basename(file_path))[1]
        return extension or None

    @staticmethod
    def convert_s3_arn_to_s3_uri(arn):
        """The s3:// address of an S3 resource ARN ("arn:aws:s3:::bucket/key"); ValueError for any other text."""
        prefix = "arn:aws:s3:::"
        if not arn.startswith(prefix):
            raise ValueError(f"Not an S3 resource ARN: {arn}")
        return "s3://" + arn[len(prefix):]

    @staticmethod
    def get_profile_name_from_arn(arn):
        """The instance profile's name in an instance-profile ARN: its last path part."""
        return arn.rsplit("/", 1)[-1]


class CoreTextUtil:
    @staticmethod
    def get_last_index_of(text, separator):
        """The position of the last `separator` in `text`, or None when it does not occur."""
        index = text.rfind(separator)
        return None if index < 0 else index


class FilePathUtil:
    @staticmethod
    def has_extension(path):
        """Whether the file name of `path` has an extension (a leading dot alone is not one)."""
        return bool(os.path.splitext(os.path.basename(path))[1])


class SQLUtil:
    @staticmethod
    def prepare_sql_table_name(sql, table_name):
        """`sql` with every reference to the table `table_name` (bare or double-quoted) naming `table__4__sql`."""
        import re

        name = re.escape(table_name)
        return re.sub(rf'"{name}"|(?<![\w."]){name}(?![\w"])', "table__4__sql", sql)


class SSOError(Exception):
    """The single sign-on session of an AWS profile is missing or has expired; built from the SDK's error."""


class BrowserHelper:
    """Opens addresses in the user's web browser."""

    @staticmethod
    def smart_open(url):
        import webbrowser

        webbrowser.open(url)


class JsonLoader:
    @staticmethod
    def load_json(value):
        """A decoded JSON value from a dict (itself), a JSON text or the path of a JSON file."""
        import json

        if isinstance(value, dict):
            return value
        if os.path.isfile(value):
            with open(value, encoding="utf-8") as f:
                return json.load(f)
        return json.loads(value)


class LocalProcessHelper:
    """Processes and services of this machine."""

    @staticmethod
    def test_local_http_connection(port):
        """Whether an HTTP server answers on `port` of this machine (never through a proxy)."""
        import requests

        session = requests.Session()
        session.trust_env = False
        try:
            session.head(f"http://127.0.0.1:{port}", timeout=2)
            return True
        except requests.RequestException:
            return False
        finally:
            session.close()

    @staticmethod
    def kill_apps_run_with_command(run_command):
        """Ends the process groups of the processes whose command line holds `run_command`."""
        import signal

        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if run_command in command:
                LocalProcessHelper.kill_app_group(int(entry), signal.SIGTERM)

    @staticmethod
    def kill_app_group(pid, sig=None):
        """Ends the process group led by `pid`: SIGTERM, then SIGKILL to what is left after five seconds."""
        import signal
        import time

        try:
            group = os.getpgid(pid)
            os.killpg(group, sig or signal.SIGTERM)
        except (ProcessLookupError, PermissionError):
            return
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and LocalProcessHelper._group_alive(group):
            time.sleep(0.05)
        if LocalProcessHelper._group_alive(group):
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @staticmethod
    def _group_alive(group):
        """Whether a process of the group runs (one that ended and waits for its parent does not)."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if fields[0] != "Z" and int(fields[2]) == group:
                return True
        return False


# What the worksheet manager uses: its stopwatch and the module-safe name of a tab.
class HLVTimer:
    """A stopwatch: `start()` begins, `seconds_passed()` gives the seconds since then, rounded to ms."""

    def __init__(self):
        import time

        self._clock = time.perf_counter
        self._started = self._clock()

    def start(self):
        self._started = self._clock()

    def seconds_passed(self):
        return round(self._clock() - self._started, 3)


class PythonModuleNameValidator:
    @staticmethod
    def get_clean_module_name(name, default_name="Module"):
        """`name` as a Python identifier: other characters become "_", a leading digit gets "_"."""
        import re

        if not name or not str(name).strip():
            return default_name
        clean = re.sub(r"\W", "_", str(name).strip())
        return "_" + clean if clean[0].isdigit() else clean


# The list type of what regions and workers hand out.

class HlvList(list):
    """A list that callers see; `read_only` marks a copy handed out that they should not change."""

    read_only = False

    def __copy__(self):
        return HlvList(self)
