"""Stand-ins of the platform on 127.0.0.1, shared by the tests and the examples.

A region's console (`console_service` with its areas), a worker node service
(`worker_service` with its areas) and the front door that puts a worker
behind its console's address.  Not part of the wheel.
"""
