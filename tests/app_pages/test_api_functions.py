"""Analysis and local call of an app's API function."""
import importlib.util
import sys
import textwrap

import pydantic
import pytest

from halvoracore.app_pages import APIFuncAnalyzer, ApiFuncMeta, apps

HEADER = "from __future__ import annotations\nfrom typing import Optional, Union\nimport pydantic\n" \
         "class Order(pydantic.BaseModel):\n    qty: int = 0\n" \
         "class A(pydantic.BaseModel):\n    pass\n" \
         "class B(pydantic.BaseModel):\n    pass\n"


@pytest.fixture
def api_module(tmp_path):
    made = []

    def make(body, name="apis.orders"):
        path = tmp_path / f"m{len(made)}.py"
        path.write_text(HEADER + textwrap.dedent(body))
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        spec.loader.exec_module(module)
        made.append(name)
        return module

    yield make
    for name in made:
        sys.modules.pop(name, None)


@pytest.mark.parametrize("signature, is_async, model", [
    ("async def run(request, payload: Order, is_admin=False):", True, "Order"),
    ("def run(payload):", False, None),
    ("def run(payload: Order | None):", False, "Order"),
    ("def run(payload: Optional[Order]):", False, "Order"),
    ("def run(payload: Union[A, None, B]):", False, "B"),
    ("def run(payload: dict):", False, None),
    ("def run(payload: 'Order'):", False, None),
    ("def run(payload: Missing):", False, None),
    ("def run(request):", False, None),
    ("def run(*, payload: Order):", False, None),
])
def test_analysis(api_module, signature, is_async, model):
    module = api_module(signature + "\n    return 1\n")
    meta = APIFuncAnalyzer.analyze_module(module)
    assert type(meta) is ApiFuncMeta and meta.is_async is is_async
    assert (meta.payload_pydantic_type.__name__ if meta.payload_pydantic_type else None) == model


def test_analysis_warnings(api_module, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.apps")
    APIFuncAnalyzer.analyze_module(api_module("def run(payload: Missing):\n    pass\n"))
    warnings = [r for r in halvora_caplog.records if r.levelname == "WARNING"]
    assert warnings[0].getMessage() == "Could not analyze run function payload type." and warnings[0].exc_info
    assert warnings[1].getMessage().startswith("The 'payload' argument in the 'run' function has an unknown type.")
    halvora_caplog.clear()
    APIFuncAnalyzer.analyze_module(api_module("def run(payload: dict):\n    pass\n"))
    assert not [r for r in halvora_caplog.records if r.levelname == "WARNING"]


def test_names_are_looked_up_never_evaluated(api_module):
    module = api_module("def run(payload: Order):\n    pass\n")
    with pytest.raises(TypeError):
        APIFuncAnalyzer.analyze_function(module.run, {"Order": "not a class"})
    meta = APIFuncAnalyzer.analyze_function(module.run, {"__builtins__": {"Order": module.Order}})
    assert meta.payload_pydantic_type is None


def test_modules_without_run(api_module):
    with pytest.raises(ValueError, match="^API module does not contain a function named 'run'$"):
        APIFuncAnalyzer.analyze_module(api_module("run = None\n"))
    with pytest.raises(ValueError, match=r"^Function 'run\(\)' not found in api module\.$"):
        APIFuncAnalyzer.analyze_module(api_module("def handler(payload):\n    pass\nrun = handler\n"))


def test_call_api(api_module, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.apps")
    plain = api_module("def run(request, payload: Order, is_admin=False):\n    return (request, payload, is_admin)\n")
    assert apps.call_api(plain, {"qty": 1}) == (None, {"qty": 1}, False)
    assert any(r.getMessage().endswith("but got <class 'dict'>") for r in halvora_caplog.records)
    coroutine = api_module("async def run(request, payload, is_admin):\n    return payload * 2\n", name="local.mod")
    assert apps.call_api(coroutine, 21, is_admin=True) == 42
    messages = [r.getMessage() for r in halvora_caplog.records]
    assert "Calling async API local.mod.run()" in messages
    assert "Your API module is not under 'apis', it might not work as expected after deployment." in messages
    with pytest.raises(TypeError):
        apps.call_api(plain)
