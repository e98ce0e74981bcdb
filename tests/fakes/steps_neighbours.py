"""Doubles for the neighbours of `steps` and `sheetdoc` that have not landed yet.

`install_missing()` puts a double into sys.modules only where the package
has no real module of that name, so the real ones take over once built.
"""
import importlib.util
import logging
import os
import sys
import traceback
import types

import halvoracore

_log = logging.getLogger("halvora.core")


class HlvDeserializer:
    @staticmethod
    def deserialize(new_instance, serialized_dict, property_name, child_class=None, is_list=False,
                    enum_class=None, is_date=False):
        if serialized_dict is None:
            _log.warning("Potential deserialization issue: serialized_dict is none")
            return
        if property_name not in serialized_dict:
            _log.warning("Potential deserialization issue: " + property_name + " is not in serialized_dict\n"
                         "Are you using a newer version of the App to load .hlv file?")
            return
        value = serialized_dict[property_name]
        if value is None:
            return
        if not hasattr(new_instance, property_name):
            _log.warning("Potential deserialization issue: Cannot find " + property_name + " in "
                         + type(new_instance).__name__ + "\nAre you using an older App version to load a newer .hlv file?")
            return
        try:
            assert not (child_class and enum_class), "Cannot use both child_class and enum_class"
            if child_class is not None and not hasattr(child_class, "create_from_dict"):
                _log.error("Deserialization failed for " + getattr(child_class, "__name__", "Unknown")
                           + " since it did not implement create_from_dict")
                return
            if enum_class is not None and is_list:
                _log.error("Enum lists are not implemented")
                return
            if is_list:
                converted = [child_class.create_from_dict(v) if child_class else v for v in value]
            elif child_class is not None:
                converted = child_class.create_from_dict(value)
            elif enum_class is not None:
                converted = enum_class.from_value(value)
            elif is_date:
                from halvoracore.util import HLVDateUtil

                converted = HLVDateUtil.parse(value)
                if converted is None:
                    _log.error("Couldn't convert date value : " + str(value))
                    return
            else:
                converted = value
            setattr(new_instance, property_name, converted)
        except BaseException:
            _log.error("Could deserialize " + property_name + "\n" + traceback.format_exc())


class SnippetMeta:
    @staticmethod
    def get_file_name(snippet_path):
        if snippet_path is None:
            return "?"
        return os.path.splitext(os.path.basename(snippet_path))[0]

    @staticmethod
    def get_name_for_users(file_name):
        if not file_name:
            return "?"
        return file_name.replace("_", " ").capitalize()


class DataFrameUtil:
    @staticmethod
    def get_df_dtype_dict(df):
        return {str(col): str(dtype) for col, dtype in df.dtypes.items()}


_DOUBLES = {
    "core_types": {"HlvDeserializer": HlvDeserializer},
    "snippet_kit": {"SnippetMeta": SnippetMeta},
    "compute_engines": {"DataFrameUtil": DataFrameUtil},
}


def install_missing():
    for name, attrs in _DOUBLES.items():
        full = "halvoracore." + name
        if full in sys.modules or importlib.util.find_spec(full) is not None:
            continue
        module = types.ModuleType(full)
        module.__dict__.update(attrs)
        sys.modules[full] = module
        setattr(halvoracore, name, module)
