"""A stand-in for ydata_profiling: records the reports built and can fail at a chosen step."""
import types

FOOTER_HTML = "<html><style>.footer-text{color:grey}.x{} .footer-text{margin:0}</style><body></body></html>"


class ReportLibrary:
    """`fail_at`: None, "build:<title>", "compare" or "to_file"; `error` is what is raised there."""

    def __init__(self):
        self.built = []
        self.compared = []
        self.written = []
        self.fail_at = None
        self.error = ValueError("broken frame")

    def _maybe_fail(self, step):
        if self.fail_at == step:
            raise self.error

    def module(self):
        library = self

        class Report:
            def to_file(self, path):
                library._maybe_fail("to_file")
                library.written.append((self, path))
                with open(path, "w") as f:
                    f.write(FOOTER_HTML.replace("<body>", "<body>" + self._names()))

            def _names(self):
                """The title and the column names written in as they are, as the real library does."""
                if not hasattr(self, "df"):
                    return ""
                names = "".join(f'<p title="{name}">{name}</p>' for name in self.df.columns)
                return f"<h1>{self.settings.get('title')}</h1>{names}"

        class ProfileReport(Report):
            def __init__(self, df, **settings):
                library._maybe_fail("build:" + settings.get("title", ""))
                self.df = df
                self.settings = settings
                library.built.append(self)

            def compare(self, other):
                library._maybe_fail("compare")
                library.compared.append((self, other))
                return Report()

        module = types.ModuleType("ydata_profiling")
        module.ProfileReport = ProfileReport
        return module
