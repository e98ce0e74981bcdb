"""Stand-in for the package module `util`, which the platform provides.

Only the names and fields this library uses are here.
"""

import os
import sys


class OSHelper:
    @staticmethod
    def is_windows():
        return sys.platform.startswith("win")

    @staticmethod
    def make_windows_file_hidden(path):
        import ctypes

        file_attribute_hidden = 0x02
        if not ctypes.windll.kernel32.SetFileAttributesW(os.fspath(path), file_attribute_hidden):
            raise ctypes.WinError()
