from fakes.transfer_stand import bucket_conf, moto_url, node, node_api, s3, socket, worker  # noqa: F401
