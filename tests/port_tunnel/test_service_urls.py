"""Addresses of services on Kubernetes workers."""
import types

import pytest

from halvoracore.port_tunnel import TCPTunnel

NODE = types.SimpleNamespace(port=443, instance_id="abc123", dns_address="eu.example.com")
PATH_FORM = "https://eu.example.com/wn/abc123/jupyter/"


@pytest.mark.parametrize("svc_name, port, url_suffix, token, url", [
    ("sparkui", 443, "", False, "https://sparkui-wn-abc123.eu.example.com/"),
    ("spark", 443, "", False, "https://sparkui-wn-abc123.eu.example.com/"),
    ("streamlit", 443, "", False, "https://streamlit-wn-abc123.eu.example.com/"),
    ("vscode", 80, "", False, "http://vscode-wn-abc123.eu.example.com/"),
    ("mlflow", 8443, "", False, "http://mlflow-wn-abc123.eu.example.com/"),
    ("jupyter_lab", 443, "", False, PATH_FORM),
    ("jupyter_lab", 443, "lab", False, PATH_FORM + "lab"),
    ("jupyter_lab", 443, "/lab", False, PATH_FORM + "lab"),
    ("jupyter_lab", 443, "//lab", False, PATH_FORM + "/lab"),
    ("jupyter_lab", 443, "", True, PATH_FORM + "?token={token}"),
    ("jupyter_lab", 443, "lab?x=1", True, PATH_FORM + "lab?x=1&token={token}"),
    ("vscode", 443, "", True, "https://vscode-wn-abc123.eu.example.com/"),
    ("JupyterLab", 443, "", True, PATH_FORM),
    ("MLflow", 443, "", False, "https://eu.example.com/wn/abc123//"),
])
def test_addresses(svc_name, port, url_suffix, token, url):
    node = types.SimpleNamespace(**{**vars(NODE), "port": port})
    assert TCPTunnel.generate_ext_svc_url(svc_name, node, url_suffix, token) == url


@pytest.mark.parametrize("svc_name, suffix", [("JUPYTER_LAB", "jupyter"), ("vscode", ""), ("my-spark-ui", "")])
def test_suffixes(svc_name, suffix):
    assert TCPTunnel.get_k8s_ext_service_suffix(svc_name) == suffix


def test_unknown_service():
    for call in (lambda: TCPTunnel.get_k8s_ext_service_suffix("Grafana"),
                 lambda: TCPTunnel.generate_ext_svc_url(svc_name="Grafana", node=NODE)):
        with pytest.raises(NotImplementedError, match="^grafana not implemented$"):
            call()
