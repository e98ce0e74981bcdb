"""Empty stand-ins for neighbour modules that cannot be imported."""
import importlib
import sys
import threading
import types


def install_stand_ins(neighbours, skip=()):
    """For each module -> name that fails to import, puts a module holding an
    empty class of that name into sys.modules; returns the modules it added."""
    added = []
    for module, attr in neighbours.items():
        if module in skip:
            continue
        try:
            importlib.import_module(module)
        except ImportError:
            stand_in = types.ModuleType(module)
            setattr(stand_in, attr, type(attr, (), {}))
            sys.modules[module] = stand_in
            added.append(module)
    return added


def set_neighbour(monkeypatch, module, attr, value):
    """Sets `module.attr` for one test; a neighbour module not built yet is
    stood in for by an empty module holding just that attribute."""
    try:
        target = importlib.import_module(module)
    except ImportError:
        target = types.ModuleType(module)
        monkeypatch.setitem(sys.modules, module, target)
    monkeypatch.setattr(target, attr, value, raising=False)
    return value


def for_this_thread(fake, real):
    """`fake` for calls from the thread that made it, `real` for any other:
    a process-wide replacement (time.sleep, time.monotonic) must not reach
    the background threads that other tests left running."""
    owner = threading.get_ident()

    def call(*args):
        return fake(*args) if threading.get_ident() == owner else real(*args)

    return call
