"""Empty stand-ins for neighbour modules that cannot be imported."""
import importlib
import sys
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
