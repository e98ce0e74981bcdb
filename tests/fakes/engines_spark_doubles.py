"""A recording double of PySpark's session class, for call order and logs."""


class FakeSession:
    def __init__(self, conf=None, stop_error=None):
        self.conf = conf
        self.stopped = False
        self.stop_error = stop_error
        self.sparkContext = FakeContext(conf)

    def stop(self):
        if self.stop_error is not None:
            raise self.stop_error
        self.stopped = True


class FakeContext:
    def __init__(self, conf):
        self._conf = conf
        self.descriptions = []

    def getConf(self):
        return self._conf

    def setJobDescription(self, desc):
        self.descriptions.append(desc)


class FakeBuilder:
    def __init__(self, owner):
        self.owner = owner

    def __getattr__(self, name):
        def record(*args, **kwargs):
            self.owner.calls.append((name, args, kwargs))
            if name == "getOrCreate":
                return FakeSession(self.owner.calls[-2][2].get("conf"))
            return self

        return record


class FakeSparkSession:
    """Stands in for pyspark.sql.SparkSession; one instance per test."""

    def __init__(self, active=None):
        self.calls = []
        self.active = active
        self.builder = FakeBuilder(self)

    def getActiveSession(self):
        return self.active
