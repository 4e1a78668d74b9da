"""flt.like and flt.gradient_table against volume-export --4d --like and
dipy: the same placement, the same table, and the same FA as from the NIfTI
file and FSL's files that the FLT file was imported from, for oblique scans
of either determinant sign."""

import numpy
import nibabel
import pytest
from dipy.core.gradients import gradient_table
from dipy.io import read_bvals_bvecs
from dipy.reconst.dti import TensorModel

import flt
from conftest import bits, run_tool

SHAPE = (6, 5, 4)


def oblique_affine(determinant_sign):
    """A rotated, anisotropic placement, mirrored for a positive
    determinant (nibabel's RAS affine of a radiological scan is negative)."""
    angle = 0.3
    rotation = numpy.array([[numpy.cos(angle), -numpy.sin(angle), 0],
                            [numpy.sin(angle), numpy.cos(angle), 0], [0, 0, 1]])
    tilt = numpy.array([[1, 0, 0], [0, numpy.cos(0.2), -numpy.sin(0.2)], [0, numpy.sin(0.2), numpy.cos(0.2)]])
    mirror = numpy.diag([-1.0 if determinant_sign < 0 else 1.0, 1, 1])
    affine = numpy.eye(4)
    affine[:3, :3] = rotation @ tilt @ mirror @ numpy.diag([1.8, 2.0, 2.5])
    affine[:3, 3] = [-40.0, 12.5, 30.0]
    assert numpy.sign(numpy.linalg.det(affine[:3, :3])) == determinant_sign
    return affine


def diffusion_series(folder, determinant_sign):
    """sub_dwi.nii (float32 signals of a tensor per voxel), sub_dwi.bval
    and sub_dwi.bvec, as dcm2niix writes them."""
    rng = numpy.random.default_rng(7)
    directions = rng.normal(size=(12, 3))
    directions /= numpy.linalg.norm(directions, axis=1)[:, None]
    bvecs = numpy.vstack([[0, 0, 0], directions, [0, 0, 0]])
    bvals = numpy.array([0] + [1000] * 12 + [5])
    eigen = numpy.array([1.7e-3, 0.4e-3, 0.3e-3])
    signals = numpy.empty(SHAPE + (len(bvals),), dtype=numpy.float32)
    for voxel in numpy.ndindex(SHAPE):
        axes, _ = numpy.linalg.qr(rng.normal(size=(3, 3)))
        tensor = axes @ numpy.diag(eigen * rng.uniform(0.5, 1.5)) @ axes.T
        signals[voxel] = 1000 * numpy.exp(-bvals * numpy.einsum("ni,ij,nj->n", bvecs, tensor, bvecs))
    nibabel.save(nibabel.Nifti1Image(signals, oblique_affine(determinant_sign)), str(folder / "sub_dwi.nii"))
    numpy.savetxt(folder / "sub_dwi.bval", bvals[None], fmt="%d")
    numpy.savetxt(folder / "sub_dwi.bvec", bvecs.T, fmt="%.10f")


@pytest.fixture(params=[-1, 1], ids=["negative-determinant", "positive-determinant"])
def imported(in_tmp, request):
    diffusion_series(in_tmp, request.param)
    assert run_tool("volume-import", "-q", "sub_dwi.nii", "dwi.flt")[0] == 0
    return in_tmp


def test_like_places_the_image_as_volume_export_does(imported):
    assert run_tool("volume-export", "-q", "--4d", "--like", "sub_dwi.nii", "dwi.flt", "back.nii")[0] == 0
    exported = nibabel.load("back.nii")

    image = flt.like("dwi.flt", "sub_dwi.nii")

    assert numpy.allclose(image.affine, exported.affine, atol=1e-5)
    assert numpy.allclose(image.header.get_zooms(), exported.header.get_zooms())
    assert numpy.array_equal(bits(image.dataobj), bits(exported.dataobj))
    assert not image.dataobj.flags.owndata
    assert numpy.allclose(image.affine, nibabel.load("sub_dwi.nii").affine, atol=1e-5)


def test_gradient_table_is_the_one_volume_export_writes_beside_the_image(imported):
    assert run_tool("volume-export", "-q", "--4d", "--like", "sub_dwi.nii", "dwi.flt", "back.nii")[0] == 0
    expected = gradient_table(*read_bvals_bvecs("back.bval", "back.bvec"))

    table = flt.gradient_table("dwi.flt", like="sub_dwi.nii")

    assert numpy.array_equal(table.bvals, expected.bvals)
    assert numpy.allclose(table.bvecs, expected.bvecs, atol=1e-9)
    assert numpy.array_equal(table.b0s_mask, expected.b0s_mask)


def test_dti_fit_gives_the_fa_of_the_source(imported):
    source = nibabel.load("sub_dwi.nii")
    bvals, bvecs = read_bvals_bvecs("sub_dwi.bval", "sub_dwi.bvec")
    expected = TensorModel(gradient_table(bvals, bvecs)).fit(source.get_fdata()).fa

    image = flt.like("dwi.flt", "sub_dwi.nii")
    fa = TensorModel(flt.gradient_table("dwi.flt", like="sub_dwi.nii")).fit(numpy.asarray(image.dataobj)).fa

    assert fa.shape == SHAPE and numpy.all(fa > 0.2)
    assert numpy.allclose(fa, expected, rtol=0, atol=1e-6)


def test_like_refuses_a_reference_of_other_sizes_in_the_tools_words(imported):
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((3, 3, 3), numpy.float32), numpy.eye(4)), "small.nii")
    status, _, tool_text = run_tool("volume-export", "-q", "--4d", "--like", "small.nii", "dwi.flt", "back.nii")
    assert status == 1
    for call in (flt.like, flt.gradient_table):
        with pytest.raises(flt.FltError) as refused:
            call("dwi.flt", "small.nii")
        assert str(refused.value) == tool_text.rstrip("\n")


def test_a_file_without_a_table_has_no_gradient_table(imported):
    for suffix in ("bval", "bvec", "bframe"):
        (imported / ("dwi." + suffix)).unlink()
    with pytest.raises(flt.FltError) as refused:
        flt.gradient_table("dwi.flt", like="sub_dwi.nii")
    assert str(refused.value) == "dwi.flt has no gradient table: no bval and bvec files beside it"


def test_a_table_without_its_frame_record_comes_with_the_tools_warning(imported):
    (imported / "dwi.bframe").unlink()
    _, _, tool_warning = run_tool("volume-export", "-q", "--4d", "dwi.flt", "back.nii")
    with pytest.warns(flt.FltWarning) as caught:
        flt.gradient_table("dwi.flt")
    assert str(caught[0].message) == tool_warning.rstrip("\n")
