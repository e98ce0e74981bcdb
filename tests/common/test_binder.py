"""The C++ function binder binds arguments exactly as a Python `def` does."""
import copy
import inspect
import pickle
import re
import types

import pytest

import _common_probe as probe


def full(a, /, b, c=3, *args, d, e=None, **kwargs): ...
def plain(x, y=2): ...
def none(): ...
def one(x): ...
def three(a, b, c): ...
def kwonly(a, *, k1, k2): ...
def posonly(a, b, /): ...


CALLS = [
    ("full", (1, 2), {"d": 4}),
    ("full", (1,), {}),
    ("full", (), {}),
    ("full", (1, 2, 3, 4, 5), {"d": 1, "z": 2}),
    ("full", (1,), {"a": 2, "b": 3, "d": 1}),
    ("full", (1, 2), {"b": 3, "d": 1}),
    ("plain", (1, 2, 3), {}),
    ("plain", (), {}),
    ("plain", (1,), {"q": 1}),
    ("plain", (1,), {"x": 1}),
    ("none", (1,), {}),
    ("none", (1, 2), {}),
    ("one", (1, 2), {}),
    ("one", (), {"x": 1}),
    ("one", (1, 2), {"x": 3}),
    ("three", (), {}),
    ("three", (1,), {}),
    ("kwonly", (1, 2), {"k1": 1}),
    ("kwonly", (1, 2, 3), {"k1": 1, "k2": 2}),
    ("kwonly", (1,), {}),
    ("kwonly", (1,), {"k2": 2}),
    ("posonly", (), {"a": 1, "b": 2}),
    ("posonly", (1,), {"b": 2}),
]


def _outcome(fn, args, kwargs):
    try:
        fn(*args, **kwargs)
        return "ok"
    except TypeError as exc:
        return f"TypeError: {exc}"


@pytest.mark.parametrize("name,args,kwargs", CALLS)
def test_binding_matches_cpython(name, args, kwargs):
    assert _outcome(getattr(probe, name), args, kwargs) == _outcome(globals()[name], args, kwargs)


@pytest.mark.parametrize("name,args,kwargs,text", [
    ("c_exact", (1, 2), {}, "c_exact() takes exactly 1 positional argument (2 given)"),
    ("c_exact", (), {}, "c_exact() takes exactly 1 positional argument (0 given)"),
    ("c_optional", (1,), {}, "c_optional() takes at least 2 positional arguments (1 given)"),
    ("c_optional", (1, 2, 3, 4), {}, "c_optional() takes at most 3 positional arguments (4 given)"),
    ("c_optional", (), {"b": 2}, "c_optional() takes at least 2 positional arguments (0 given)"),
    ("c_optional", (1,), {"c": 2}, "c_optional() takes at least 2 positional arguments (1 given)"),
    ("c_var", (), {}, "c_var() takes at least 1 positional argument (0 given)"),
    ("c_exact", (1,), {"m": 2}, "c_exact() got an unexpected keyword argument 'm'"),
    ("c_exact", (1,), {"n": 2}, "c_exact() got multiple values for keyword argument 'n'"),
])
def test_compiled_style_argument_errors(name, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(probe, name)(*args, **kwargs)
    assert str(info.value) == text


def test_compiled_style_binds_like_any_call():
    assert probe.c_optional(1, c=3, b=2) == (1, 2, 3)
    assert probe.c_var(1, 2, 3) == (1, (2, 3))


def test_bound_values_follow_declaration_order():
    assert probe.full(1, 2, 9, 10, d=4, z=1) == (1, 2, 9, (10,), 4, None, {"z": 1})
    assert probe.full(1, b=2, d=3) == (1, 2, 3, (), 3, None, {})
    # a positional-only name may still arrive through **kwargs
    assert probe.full(1, 2, d=3, a=5)[-1] == {"a": 5}


def test_metadata_and_lazy_signature():
    fn = probe.full
    assert (fn.__name__, fn.__qualname__, fn.__module__) == ("full", "full", "probe")
    assert fn.__doc__ == "All kinds of parameters."
    assert fn.__annotations__ == {"a": "int", "c": "int", "return": "tuple"}
    assert str(inspect.signature(fn)) == "(a: 'int', /, b, c: 'int' = 3, *args, d, e=None, **kwargs) -> 'tuple'"
    assert probe.plain.__doc__ is None
    fn.tag = "kept"
    assert fn.tag == "kept"


def test_plain_class_behaves_like_a_python_class():
    box = probe.Box([1, 2])
    assert vars(box) == {"items": [1, 2]}
    assert (box.size(), box.first, probe.Box.KIND) == (2, 1, "box")
    box.first = 9
    assert box.items == [9, 2]
    assert probe.Box.twice(4) == 8 and type(probe.Box.make()) is probe.Box
    assert probe.Box.size.__qualname__ == "Box.size"
    assert str(inspect.signature(box.size)) == "()"
    with pytest.raises(TypeError, match=r"^Box\.size\(\) takes 1 positional argument but 2 were given$"):
        box.size(3)
    assert pickle.loads(pickle.dumps(box)).items == [9, 2]
    assert copy.deepcopy(box).items == [9, 2]


def test_subclass_from_python_overrides_and_inherits():
    class Sub(probe.Box):
        def size(self):
            return 100

    assert Sub([1]).size() == 100
    assert type(Sub.make()) is Sub


def test_shared_list_stays_the_callers_object():
    items = [1]
    assert probe.Box(items).items is items


@pytest.mark.parametrize("value,expected", [("red", "RED"), ("Dark_Blue", "DARK_BLUE"), ("RED", "RED")])
def test_str_enum_lookup(value, expected):
    member = probe.Color.from_value(value)
    assert member is probe.Color[expected]
    assert isinstance(member, str) and str(member) == expected


def test_str_enum_lookup_by_member_and_value_attribute():
    class Holder:
        value = "dark_blue"

    assert probe.Color.from_value(probe.Color.RED) is probe.Color.RED
    assert probe.Color.from_value(Holder()) is probe.Color.DARK_BLUE


@pytest.mark.parametrize("value,text", [
    ("", " is not a valid <enum 'Color'>"),
    (None, "None is not a valid <enum 'Color'>"),
    (" red", " red is not a valid <enum 'Color'>"),
])
def test_str_enum_lookup_failures(value, text):
    with pytest.raises(ValueError) as info:
        probe.Color.from_value(value)
    assert str(info.value) == text


def test_enum_identity():
    assert probe.Color.__module__ == "_common_probe" and probe.Color.__qualname__ == "Color"
    assert repr(probe.Color.RED) == "<Color.RED: 'RED'>"
    assert {probe.Color.RED: 1}["RED"] == 1


def test_str_enum_lookup_lets_errors_other_than_attribute_error_through():
    class Broken:
        @property
        def value(self):
            raise RuntimeError("broken value")

    with pytest.raises(RuntimeError, match="^broken value$"):
        probe.Color.from_value(Broken())


def _copy(fn):
    """A fresh Python function with `fn`'s code and defaults, free to change."""
    twin = types.FunctionType(fn.__code__, fn.__globals__, fn.__name__, fn.__defaults__, fn.__closure__)
    twin.__kwdefaults__ = copy.copy(fn.__kwdefaults__)
    return twin


@pytest.mark.parametrize("name", ["full", "plain", "none", "one", "kwonly", "posonly"])
def test_defaults_read_as_on_a_python_function(name):
    fn, twin = getattr(probe, name), globals()[name]
    assert (fn.__defaults__, fn.__kwdefaults__) == (twin.__defaults__, twin.__kwdefaults__)
    assert fn.__defaults__ is fn.__defaults__ and fn.__kwdefaults__ is fn.__kwdefaults__


@pytest.mark.parametrize("name, defaults, kwdefaults, calls", [
    ("plain", (5, 6), None, [((), {}), ((1,), {})]),
    ("plain", None, None, [((1,), {}), ((1, 2), {})]),
    ("plain", (), None, [((1,), {})]),
    ("full", (7,), None, [((1, 2), {"d": 4, "e": 5}), ((1, 2), {"d": 4})]),
    ("full", None, {"d": 0, "zz": 1}, [((1, 2, 3), {}), ((1,), {})]),
    ("kwonly", None, {"k2": 9}, [((1,), {"k1": 2}), ((1,), {})]),
])
def test_replaced_defaults_bind_and_show_as_on_a_python_function(monkeypatch, name, defaults, kwdefaults, calls):
    fn, twin = getattr(probe, name), _copy(globals()[name])
    for target in (twin, fn):
        if target is fn:
            monkeypatch.setattr(fn, "__defaults__", defaults)
            monkeypatch.setattr(fn, "__kwdefaults__", kwdefaults)
        else:
            target.__defaults__, target.__kwdefaults__ = defaults, kwdefaults
    assert (fn.__defaults__, fn.__kwdefaults__) == (defaults, kwdefaults)
    assert inspect.signature(fn).parameters.keys() == inspect.signature(twin).parameters.keys()
    assert [p.default for p in inspect.signature(fn).parameters.values()] == [
        p.default for p in inspect.signature(twin).parameters.values()]
    for args, kwargs in calls:
        assert _outcome(fn, args, kwargs) == _outcome(twin, args, kwargs)


def test_defaults_in_force_are_what_calls_bind(monkeypatch):
    monkeypatch.setattr(probe.plain, "__defaults__", (7, 8, 9))
    # As CPython does with a tuple longer than the positionals: the last ones.
    assert probe.plain() == (8, 9) and str(inspect.signature(probe.plain)) == "(x=8, y=9)"
    monkeypatch.setitem(probe.full.__kwdefaults__, "e", "live")
    assert probe.full(1, 2, d=4)[5] == "live"
    monkeypatch.setattr(probe.c_optional, "__defaults__", None)
    with pytest.raises(TypeError, match=r"^c_optional\(\) takes exactly 3 positional arguments \(2 given\)$"):
        probe.c_optional(1, 2)


def test_a_given_signature_stays_when_defaults_change(monkeypatch):
    given = inspect.Signature()
    probe.plain.__signature__ = given
    try:
        monkeypatch.setattr(probe.plain, "__defaults__", (1, 2))
        assert probe.plain.__signature__ is given
    finally:
        # Deleted, not set back: a signature set back would stay a given one,
        # blind to the defaults of the tests after this.
        del probe.plain.__signature__
    assert str(inspect.signature(probe.plain)) == "(x=1, y=2)"


@pytest.mark.parametrize("attribute, value", [("__defaults__", [1]), ("__kwdefaults__", 5), ("__kwdefaults__", (1,))])
def test_defaults_of_the_wrong_type_are_refused_in_pythons_words(attribute, value):
    with pytest.raises(TypeError) as python:
        setattr(_copy(plain), attribute, value)
    with pytest.raises(TypeError, match=f"^{re.escape(str(python.value))}$"):
        setattr(probe.plain, attribute, value)
    assert probe.plain.__defaults__ == (2,)
