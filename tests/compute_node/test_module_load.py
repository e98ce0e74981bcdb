"""Loading the module: its facade, and no AWS SDK until an EC2 routine runs."""


def test_loading_creates_the_facade_and_leaves_the_sdk_unloaded(python_child):
    proc = python_child(
        "import sys\n"
        "import halvoracore.compute_node as cn\n"
        "import halvoracore.keypair_store\n"
        "assert isinstance(cn.cloud_manager_glbl, cn.CloudManager)\n"
        "assert not cn.aws_node_manager_client_lock.locked()\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('boto3', 'botocore')))\n")
    assert proc.stdout.strip() == "[]"
