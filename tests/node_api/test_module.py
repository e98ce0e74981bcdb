"""The module frame: the singleton, its settings and its cloud manager."""
import sys

from halvoracore.core_settings import core_settings_glbl
from halvoracore.node_api import APIManager, node_api_glbl


def test_singleton_and_class_logger():
    assert isinstance(node_api_glbl, APIManager) and node_api_glbl.core_settings is core_settings_glbl
    assert APIManager.logger.name == "halvora.core"


def test_cloud_manager_is_compute_nodes_singleton_at_each_use(cloud, monkeypatch):
    assert node_api_glbl.cloud_manager is cloud
    replaced = object()
    monkeypatch.setattr(sys.modules["halvoracore.compute_node"], "cloud_manager_glbl", replaced)
    assert APIManager().cloud_manager is replaced
    own = APIManager()
    own.cloud_manager = cloud
    assert own.cloud_manager is cloud and node_api_glbl.cloud_manager is replaced


def test_loads_before_compute_node(python_child):
    python_child(
        "import sys\n"
        "sys.modules['halvoracore.compute_node'] = None\n"
        "from halvoracore.node_api import node_api_glbl\n"
        "try:\n"
        "    node_api_glbl.cloud_manager\n"
        "except ImportError:\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('compute_node was not asked for')\n")
