"""Stand-in for the package module `sampling`, which the platform provides.

Only the names and fields this library uses are here.
"""


class SamplingSettings:
    """How a worksheet's data is sampled when it is loaded or run."""

    # Row counts of a load on a worker and in the desktop application; None: not
    # chosen.  Class-level so that a worksheet's stored settings stay as they were.
    sample_size_worker = None
    sample_size_app = None

    def __init__(self, sampling_method="ALL", sample_size=50000, run_steps_only_on_cloud=False):
        self.sampling_method = sampling_method
        self.sample_size = sample_size
        self.run_steps_only_on_cloud = run_steps_only_on_cloud

    def __repr__(self):
        fields = ("sampling_method", "sample_size", "run_steps_only_on_cloud", "sample_size_worker", "sample_size_app")
        return "SamplingSettings(" + ", ".join(f"{name}={getattr(self, name)!r}" for name in fields) + ")"

    @staticmethod
    def create_from_dict(settings_dict):
        known = ("sampling_method", "sample_size", "run_steps_only_on_cloud")
        return SamplingSettings(**{k: settings_dict[k] for k in known if k in settings_dict})

    @staticmethod
    def create_from_conn_conf(conn_conf):
        """The settings a connection asks for: its own method and size when it names them."""
        settings = SamplingSettings()
        method = getattr(conn_conf, "sampling_method", None)
        size = getattr(conn_conf, "sample_size", None)
        if method:
            settings.sampling_method = method
        if size is not None:
            settings.sample_size = size
        return settings
