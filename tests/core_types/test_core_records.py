"""HLVCoreType, HLVFunction and the storage resource addresses."""
import pytest

import halvoracore.util as util
from halvoracore.core_types import AWSResourceAddress, HLVCoreType, HLVFunction, ResourceAddress


@pytest.mark.parametrize("name, hlv_type", [
    (" INT ", "Integer"), ("Str", "Text"), ("FLOAT", "Decimal"), ("Bool", "Boolean"), ("DateTime", "DateTime"),
    ("", "Any"), ("   ", "Any"), ("date", "Any"), ("int64", "Any"), ("boolean", "Any"), ("Text", "Any"),
    ("Integer", "Any"), ("\tfloat\n", "Decimal"),
])
def test_python_to_hlv_type(name, hlv_type):
    assert HLVCoreType.python_to_hlv_type(name) == hlv_type


def test_python_to_hlv_type_wants_a_name():
    with pytest.raises(AttributeError):
        HLVCoreType.python_to_hlv_type(int)


def entry(params, name="SUM", extra=()):
    return ["Math", name, "Adds", "SUM(1,2)", "http://help", "add plus", params, "Decimal", *extra]


def test_function_record_holds_the_entry_values():
    params = [["number1", "Decimal"], ["*number2", "Decimal"]]
    f = HLVFunction(entry(params, extra=("ignored",)))
    assert list(vars(f)) == ["category", "name", "description", "example", "help_url", "keywords", "arr_param",
                             "return_type"]
    assert (f.category, f.name, f.return_type) == ("Math", "SUM", "Decimal")
    assert f.arr_param is params
    params.append(["x"])
    assert f.arr_param[-1] == ["x"]


@pytest.mark.parametrize("names", [[], ["a"], ["Value", "value"], ["a", "b", "c"]])
def test_distinct_parameters_are_accepted(names):
    HLVFunction(entry([[n] for n in names]))


@pytest.mark.parametrize("names", [
    ["number", "number"], ["!number", "number"], ["!number", "*number"], ["x", "y", "nu*mb!er", "number"],
])
def test_repeated_parameters_raise_name_error(names):
    with pytest.raises(NameError) as e:
        HLVFunction(entry([[n] for n in names]))
    assert str(e.value) == "Function SUM has two parameters with the same name"


def test_short_entry_fails_with_its_index_error():
    with pytest.raises(IndexError):
        HLVFunction(["Math", "SUM"])


def test_resource_address_text_and_prefix():
    a = AWSResourceAddress("bucket-1", "data/2024/sales.csv")
    assert isinstance(a, ResourceAddress)
    assert list(vars(a)) == ["cloud", "bucket", "key", "prefix"]
    assert (a.cloud, a.prefix) == ("AWS", "data/2024/")
    assert str(a) == "ResourceAddress - cloud: AWS bucket: bucket-1 key = data/2024/sales.csv"
    a.key = "other.csv"
    assert a.prefix == "data/2024/" and str(a).endswith(" key = other.csv")
    assert str(ResourceAddress(None, "b", "k")).startswith("ResourceAddress - cloud: None bucket: b")
    assert ResourceAddress("AWS", "b", "k") != ResourceAddress("AWS", "b", "k")


@pytest.mark.parametrize("split, error", [
    (lambda key: ("a", "b", "c"), "too many values to unpack (expected 2)"),
    (lambda key: ["a"], "not enough values to unpack (expected 2, got 1)"),
])
def test_split_that_is_no_pair(monkeypatch, split, error):
    monkeypatch.setattr(util.ObjectMetaTextUtil, "split_to_prefix_and_name", staticmethod(split))
    with pytest.raises(ValueError) as e:
        ResourceAddress("AWS", "b", "k")
    assert str(e.value) == error


def test_split_is_looked_up_at_each_construction(monkeypatch):
    seen = []
    monkeypatch.setattr(util.ObjectMetaTextUtil, "split_to_prefix_and_name",
                        staticmethod(lambda key: seen.append(key) or iter(("p/", "n"))))
    assert AWSResourceAddress(bucket="b", key="p/n").prefix == "p/"
    assert seen == ["p/n"]


@pytest.mark.parametrize("args", [("b",), ("b", "k", "extra")])
def test_aws_address_arguments(args):
    with pytest.raises(TypeError):
        AWSResourceAddress(*args)
