"""morvaxel.dask.read_xml on a real distributed.LocalCluster with worker
processes: the result must equal morvaxel.read_xml over the same files,
concatenated in path order."""

import pytest

from package_under_test import morvaxel, subprocess_env

pd = pytest.importorskip("pandas")
dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")

import morvaxel.dask  # noqa: E402  (needs the skips above)


def feed(i: int, rows: int = 3, extra: bool = False) -> str:
    items = "".join(
        f'<item id="{i * 100 + k}" shop="s{k % 2}"><name>n{k} &amp; co</name>'
        f"<price>{k + 0.5}</price>{'<note>x</note>' if extra else ''}</item>"
        for k in range(rows)
    )
    return f"<feed>{items}</feed>"


@pytest.fixture(scope="module")
def client():
    # Worker processes must import the same morvaxel and _morvaxel as this one.
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("PYTHONPATH", subprocess_env().get("PYTHONPATH", ""))
        with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster, distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def feeds(tmp_path_factory):
    d = tmp_path_factory.mktemp("feeds")
    for i in range(5):
        (d / f"feed{i}.xml").write_text(feed(i, rows=2 + i))
    return d


def concatenated(paths, **kwargs):
    frames = [morvaxel.read_xml(p, **kwargs) for p in paths]
    return pd.concat(frames, ignore_index=True)


class TestDaskReadXml:
    @pytest.mark.parametrize(
        "kwargs",
        [{}, {"files_per_partition": 2},
         {"xpath": "item[@shop='s1']", "columns": {"id": "@id", "p": "price"}},
         {"decode_references": True}],
        ids=["per_file", "grouped", "queries", "decoded"],
    )
    def test_equals_read_xml_over_each_file(self, client, feeds, kwargs):
        ddf = morvaxel.dask.read_xml(str(feeds / "*.xml"), **kwargs)
        per_partition = kwargs.get("files_per_partition", 1)
        assert ddf.npartitions == -(-5 // per_partition)
        got = ddf.compute().reset_index(drop=True)
        read_kwargs = {k: v for k, v in kwargs.items() if k != "files_per_partition"}
        expected = concatenated(sorted(feeds.glob("*.xml")), **read_kwargs)
        pd.testing.assert_frame_equal(got, expected, check_dtype=False)
        # The values keep their types across processes: numbers stay numbers.
        assert list(got.dtypes.map(lambda t: t.kind)) == list(
            expected.dtypes.map(lambda t: t.kind)
        )

    def test_missing_and_extra_columns(self, client, tmp_path):
        (tmp_path / "a.xml").write_text(feed(0, extra=True))
        (tmp_path / "b.xml").write_text(feed(1))
        # The metadata comes from a.xml: b.xml's rows lack a note.
        got = morvaxel.dask.read_xml(str(tmp_path / "*.xml")).compute()
        assert got["note"].isna().sum() == 3
        # With b.xml first, a.xml's extra column is an error, not a loss.
        (tmp_path / "0.xml").write_text(feed(2))
        with pytest.raises(ValueError, match="not in the metadata"):
            morvaxel.dask.read_xml(str(tmp_path / "*.xml")).compute()

    def test_meta_argument_is_used_without_reading(self, client, feeds):
        meta = pd.DataFrame({"id": pd.Series(dtype="int64")})
        ddf = morvaxel.dask.read_xml(
            str(feeds / "*.xml"), xpath="item", columns={"id": "@id"}, meta=meta
        )
        assert list(ddf.columns) == ["id"]
        assert ddf["id"].sum().compute() == sum(
            i * 100 + k for i in range(5) for k in range(2 + i)
        )

    @pytest.mark.parametrize(
        "urlpath, kwargs, error",
        [("/no/such/dir/*.xml", {}, FileNotFoundError),
         (None, {"files_per_partition": 0}, ValueError)],
        ids=["no_files", "bad_group_size"],
    )
    def test_bad_arguments(self, feeds, urlpath, kwargs, error):
        with pytest.raises(error):
            morvaxel.dask.read_xml(urlpath or str(feeds / "*.xml"), **kwargs)
