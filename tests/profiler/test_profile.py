"""Profile reports: the calls into the report library, the written file, the error page and the notebook link."""
import os
import re
import sys
from html.parser import HTMLParser

import pandas as pd
import pytest

import halvoracore.core_types as core_types
from halvoracore.profiler import Profiler
from tests.fakes.profiler_report_library import FOOTER_HTML, ReportLibrary

FRAME = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "x"]})
TRACE = 'Traceback: File "x.py", in <module> & more'
DONE = "\n > Completed profile and saved to: {}. Click the below link to open.\n\n"
PAGE_HEAD = ("\n<!DOCTYPE html>\n<html>\n<body style=\"font-family: Arial, Helvetica, sans-serif;\">\n\n"
             "<h3>A profiling error occurred.</h3>\n\n")
ADVICE = ("<p>Please <b>retry without comparing</b> to original dataset since comparing while profiling "
          "is an <b>error-prone</b> operation.</p>")


def error_page(advice, details):
    return (PAGE_HEAD + (ADVICE if advice else "") + "\n\n<h4>Error Details</h4>\n\n<p>" + details
            + ".</p>\n\n<hr />\n\n<p><small>Traceback: File &quot;x.py&quot;, in &lt;module&gt; &amp; more"
            + "</small></p>\n\n</body></html>")


@pytest.fixture
def library(monkeypatch, tmp_path):
    fake = ReportLibrary()
    monkeypatch.setitem(sys.modules, "ydata_profiling", fake.module())
    monkeypatch.setattr(core_types.Err, "get_err_traceback", staticmethod(lambda: TRACE))
    monkeypatch.chdir(tmp_path)
    return fake


@pytest.fixture
def links(monkeypatch):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", shown.append)
    return shown


def read(path):
    with open(path) as f:
        return f.read()


@pytest.mark.parametrize("compare", [False, True])
def test_real_report_is_written_as_html(tmp_path, capsys, compare):
    target = tmp_path / "reports" / "2024" / "sales"
    Profiler.profile(FRAME, FRAME.head(2) if compare else None, title="Sales figures", file=str(target),
                     display_file_link_in_jupyter=False)
    written = tmp_path / "reports" / "2024" / "sales.html"
    assert os.listdir(written.parent) == ["sales.html"]
    html = written.read_text()
    assert html.lstrip().lower().startswith("<!doctype html>") and "Sales figures" in html
    assert ("Original" in html) is compare
    out = capsys.readouterr().out
    assert out.startswith(f" > {tmp_path / 'reports' / '2024'} doesn't exist, creating\n")
    assert out.endswith(DONE.format(written))


class Page(HTMLParser):
    """The start tags of a page with their attributes, its texts, and the bodies of its scripts."""

    def __init__(self, html):
        super().__init__(convert_charrefs=True)
        self.tags, self.texts, self.scripts = [], [], []
        self._in_script = False
        self.feed(html)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        self._in_script = tag == "script"

    def handle_endtag(self, tag):
        self._in_script = False

    def handle_data(self, data):
        (self.scripts if self._in_script else self.texts).append(data)

    def assert_nothing_injected(self):
        for tag, attrs in self.tags:
            assert "onerror" not in attrs and attrs.get("id") != "zz", (tag, attrs)
            assert not (tag == "img" and attrs.get("src") == "x"), attrs
        assert not any("alert(" in script for script in self.scripts)


# The last two the library writes so that they read as themselves: they reach it unchanged.
MARKUP_NAMES = ["<script>alert('n')</script>", '"><img src=x onerror=alert(2)>', "a & b &lt;c&gt;",
                "O'Brien's > R&D", "plain"]
MARKUP_TITLE = "</title><u id=zz>"


@pytest.mark.parametrize("compare", [False, True])
def test_markup_in_names_title_and_file_name_is_shown_as_text(tmp_path, monkeypatch, links, compare):
    monkeypatch.chdir(tmp_path)
    rows = [[1, "x", 2.5, 1, 7], [2, "y", 0.5, 1, 8], [3, "x", 1.5, 2, 7], [4, "z", None, 2, 9]]
    df = pd.DataFrame(rows, columns=MARKUP_NAMES)
    file = "\"'><img src=x onerror=alert(4)>"
    Profiler.profile(df, df.head(3) if compare else None, title=MARKUP_TITLE, file=file)
    assert list(df.columns) == MARKUP_NAMES
    html = (tmp_path / (file + ".html")).read_text()
    assert "<script>alert" not in html and "<img src=x" not in html and "<u id=zz" not in html
    assert not re.search(r"hlv[0-9a-f]{16}_", html), "a stand-in was left in the report"
    page = Page(html)
    page.assert_nothing_injected()
    for name in MARKUP_NAMES:
        assert name in page.texts
        assert any(tag == "p" and attrs.get("title") == name for tag, attrs in page.tags)
    assert MARKUP_TITLE in page.texts
    (link,) = links
    Page(link._repr_html_()).assert_nothing_injected()


@pytest.fixture(scope="module")
def spark():
    import pyspark.sql

    builder = pyspark.sql.SparkSession.builder.master("local[1]").appName("profiler")
    for key, value in {"spark.driver.memory": "512m", "spark.ui.enabled": "false"}.items():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    yield session
    session.stop()


def test_markup_in_a_spark_frames_names_is_shown_as_text(library, spark):
    df = spark.createDataFrame([(1, "x", 2.5, 1, 7)], MARKUP_NAMES)
    Profiler.profile(df, title=MARKUP_TITLE, display_file_link_in_jupyter=False)
    (report,) = library.built
    assert df.columns == MARKUP_NAMES and report.df.columns[3:] == MARKUP_NAMES[3:]
    assert not any(c in name for name in report.df.columns[:3] for c in "<>&\"'")
    page = Page(read("profile.html"))
    page.assert_nothing_injected()
    assert page.texts[1:] == [MARKUP_TITLE] + MARKUP_NAMES


@pytest.mark.parametrize("kwargs, path, title", [
    ({}, "profile.html", "Profile"),
    ({"file": "out.html"}, "out.html", "Profile"),
    ({"file": "out.HTML"}, "out.HTML.html", "Profile"),
    ({"title": "t" * 18 + "9"}, "profile.html", "t" * 18 + "9"),
    ({"title": "abcdefghijklmnopqrstuvwxyz12"}, "profile.html", "abcdefghijkl..xyz12"),
])
def test_report_settings_path_and_title(library, links, capsys, kwargs, path, title):
    Profiler.profile(FRAME, **kwargs)
    (report,) = library.built
    assert report.df is FRAME
    assert report.settings["title"] == title and len(title) <= 19
    assert report.settings["progress_bar"] is True
    assert report.settings["html"]["style"]["logo"] == Profiler.PROFILE_REPORT_LOGO_B64
    assert library.written == [(report, path)]
    assert capsys.readouterr().out == DONE.format(path)
    assert [link.path for link in links] == [path]


def test_logo_is_a_png_data_uri():
    import base64

    prefix = "data:image/png;base64,"
    assert Profiler.PROFILE_REPORT_LOGO_B64.startswith(prefix)
    assert base64.b64decode(Profiler.PROFILE_REPORT_LOGO_B64[len(prefix):]).startswith(b"\x89PNG\r\n\x1a\n")


def test_comparison_titles_the_second_report_original(library, links):
    other = FRAME.head(1)
    Profiler.profile(FRAME, other, title="A title that is far too long", display_file_link_in_jupyter=False)
    main, original = library.built
    assert main.settings["title"] == "A title that.. long"
    assert (original.df, original.settings["title"]) == (other, "Original")
    assert original.settings["html"] == main.settings["html"]
    assert library.compared == [(main, original)]
    (comparison, path), = library.written
    assert comparison not in library.built and path == "profile.html"
    assert links == []


@pytest.mark.parametrize("content, expected", [
    (FOOTER_HTML, FOOTER_HTML.replace(".footer-text{", ".footer-text{\n    font-size: 2px;")),
    ("<style>.footer-text {color:grey}</style>", "<style>.footer-text {color:grey}</style>"),
])
def test_footer_rewrite(tmp_path, content, expected):
    report = tmp_path / "r.html"
    report.write_text(content)
    Profiler._format_report(profile_file_path=str(report))
    assert report.read_text() == expected


@pytest.mark.parametrize("fail_at, advice", [
    ("build:Profile", False),
    ("build:Original", True),
    ("compare", True),
    ("to_file", True),
])
def test_error_page_replaces_the_report(library, capsys, fail_at, advice):
    library.fail_at = fail_at
    with open("profile.html", "w") as f:
        f.write("an older report")
    with pytest.raises(ValueError) as raised:
        Profiler.profile(FRAME, FRAME)
    assert raised.value is library.error
    assert read("profile.html") == error_page(advice, "ValueError: broken frame")
    assert capsys.readouterr().out.endswith(" > Saved profile error to: profile.html\n")


def test_failing_footer_rewrite_leaves_the_error_page(library, monkeypatch, capsys):
    failure = PermissionError("read-only")

    def refuse(profile_file_path):
        raise failure

    monkeypatch.setattr(Profiler, "_format_report", staticmethod(refuse))
    with pytest.raises(PermissionError) as raised:
        Profiler.profile(FRAME, file="sub/p")
    assert raised.value is failure
    assert read("sub/p.html") == error_page(False, "PermissionError: read-only")


def test_failure_texts_are_shown_not_parsed(library):
    library.fail_at, library.error = "to_file", KeyError("<script>alert(1)</script>")
    with pytest.raises(KeyError):
        Profiler.profile(FRAME, file="p")
    page = read("p.html")
    assert "<script>" not in page
    assert "<p>KeyError: &#x27;&lt;script&gt;alert(1)&lt;/script&gt;&#x27;.</p>" in page


def test_missing_library_writes_the_page_to_the_path_as_given(library, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "ydata_profiling", None)
    with pytest.raises(EnvironmentError) as raised:
        Profiler.profile(FRAME, FRAME)
    assert str(raised.value) == "Profiler is not installed. Please consider using a fresh Worker"
    assert isinstance(raised.value.__cause__, ImportError)
    assert not os.path.exists("profile.html")
    expected = error_page(False, "OSError: Profiler is not installed. Please consider using a fresh Worker")
    assert read("profile") == expected
    assert capsys.readouterr().out == " > Saved profile error to: profile\n"


def test_failing_error_page_reaches_the_caller_with_the_first_failure_as_context(library, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "ydata_profiling", None)
    with pytest.raises(FileNotFoundError) as raised:
        Profiler.profile(FRAME, file="missing/folder/p")
    assert isinstance(raised.value.__context__, OSError)
    assert str(raised.value.__context__) == "Profiler is not installed. Please consider using a fresh Worker"
    assert capsys.readouterr().out == ""


def test_interrupt_passes_untouched(library, capsys):
    library.fail_at, library.error = "build:Profile", KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        Profiler.profile(FRAME)
    assert os.listdir(".") == [] and capsys.readouterr().out == ""


def test_link_failure_only_prints(library, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "IPython.display", None)
    assert Profiler.profile(FRAME) is None
    out = capsys.readouterr().out
    prefix = DONE.format("profile.html") + "Could not display link to: profile.html. Please open file directly.\n"
    assert out.startswith(prefix) and "IPython.display" in out[len(prefix):]
    assert read("profile.html").startswith("<html>")


def test_module_loads_without_the_report_library(python_child):
    code = ("import sys; sys.modules['ydata_profiling'] = None; sys.modules['IPython'] = None\n"
            "import halvoracore.profiler as p; print(sorted(k for k in sys.modules if k.startswith('halvoracore.')))")
    assert python_child(code).stdout.strip() == "['halvoracore.profiler']"


UTF8_REPORT = r"""
import locale, os, sys, types
import pandas as pd

class ProfileReport:
    def __init__(self, df, **settings):
        pass

    def to_file(self, path):
        with open(path, "w", encoding="utf-8") as f:
            f.write("<html><style>.footer-text{}</style><body>Caf\u00e9 \u2713 \u00f7</body></html>")

sys.modules["ydata_profiling"] = types.SimpleNamespace(ProfileReport=ProfileReport)
from halvoracore.profiler import Profiler

os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.environ["REPORT_DIR"])
Profiler.profile(pd.DataFrame({"a": [1]}), file="r.html", display_file_link_in_jupyter=False)
print(locale.getpreferredencoding(False))
"""


def test_a_report_is_utf8_whatever_the_locale(python_child, tmp_path):
    env = {"LC_ALL": "C", "LANG": "C", "PYTHONUTF8": "0", "PYTHONCOERCECLOCALE": "0", "REPORT_DIR": str(tmp_path)}
    proc = python_child(UTF8_REPORT, env=env)
    assert proc.stdout.split()[-1].lower().replace("-", "") != "utf8"
    text = (tmp_path / "r.html").read_text(encoding="utf-8")
    assert "Caf\u00e9 \u2713 \u00f7" in text and ".footer-text{\n    font-size: 2px;" in text


@pytest.mark.parametrize("preset, kept", [(None, "True"), ("1", "1")])
def test_the_report_library_sends_no_analytics_unless_the_user_says(library, monkeypatch, capsys, preset, kept):
    if preset is None:
        monkeypatch.delenv("YDATA_PROFILING_NO_ANALYTICS")
    else:
        monkeypatch.setenv("YDATA_PROFILING_NO_ANALYTICS", preset)
    Profiler.profile(FRAME)
    assert os.environ["YDATA_PROFILING_NO_ANALYTICS"] == kept
