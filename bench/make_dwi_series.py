"""Writes a diffusion-weighted series that compresses as scanners' data do,
as a big-endian 4D FLT file: a head-shaped ellipsoid of smooth tissue
contrast in a background of zeros, one unweighted sample and the rest
weighted along directions spread over the sphere, with noise, every value
rounded to an integer as scanners store them. gzip shrinks it about 3:1,
as it does real diffusion data; random floats hardly compress, and would
mislead every compressed benchmark.

Usage: make_dwi_series.py FLT_FILE [NX NY NZ SAMPLES]   (default 128 128 60 65)
"""
import sys

import numpy


def directions(count):
    """Unit vectors spread evenly over a half sphere (a Fibonacci spiral)."""
    k = numpy.arange(count) + 0.5
    z = 1 - k / count
    angle = numpy.pi * (1 + 5**0.5) * k
    r = numpy.sqrt(1 - z * z)
    return numpy.stack([r * numpy.cos(angle), r * numpy.sin(angle), z], axis=1)


def series(nx, ny, nz, samples, seed=20261216):
    rng = numpy.random.default_rng(seed)
    z, y, x = numpy.meshgrid(numpy.linspace(-1, 1, nz), numpy.linspace(-1, 1, ny), numpy.linspace(-1, 1, nx),
                             indexing="ij")
    # The slices cut the head above and below: it fills most of the field.
    head = (x / 0.95) ** 2 + (y / 1.0) ** 2 + (z / 1.45) ** 2 < 1
    # Tissue: grey and white matter in smooth folds, fluid-filled ventricles.
    folds = 0.5 + 0.5 * numpy.sin(7 * x + 2 * numpy.cos(5 * y)) * numpy.cos(6 * y + 3 * z)
    ventricles = (x / 0.25) ** 2 + ((y + 0.1) / 0.35) ** 2 + (z / 0.3) ** 2 < 1
    unweighted = numpy.where(ventricles, 3600.0, 1400.0 + 1000.0 * folds)
    # Fibres run along a direction that turns smoothly through the head.
    fibre = numpy.stack([numpy.cos(3 * y), numpy.sin(3 * y) * numpy.cos(2 * z), numpy.sin(2 * z)])
    fibre /= numpy.linalg.norm(fibre, axis=0)
    anisotropy = numpy.where(ventricles, 0.0, 0.3 + 0.5 * folds)
    b = 1.0  # ms/um^2
    out = numpy.empty((samples, nz, ny, nx), dtype=numpy.float32)
    for t, g in enumerate(numpy.vstack([[0, 0, 0], directions(samples - 1)])):
        along = (fibre * g[:, None, None, None]).sum(axis=0) ** 2
        diffusivity = numpy.where(ventricles, 3.0, 0.8 * (1 - anisotropy + 2 * anisotropy * along))
        signal = unweighted * numpy.exp(-b * diffusivity * (t > 0))
        noisy = signal + rng.normal(0, 60, signal.shape)
        out[t] = numpy.where(head, numpy.maximum(numpy.rint(noisy), 0), 0)
    return out


def main(path, nx=128, ny=128, nz=60, samples=65):
    data = series(int(nx), int(ny), int(nz), int(samples))
    sizes = [int(nx), int(ny), int(nz), int(samples)]
    with open(path, "wb") as f:
        numpy.array([4] + sizes + [4, int(numpy.prod(sizes))], dtype=">u4").tofile(f)
        data.astype(">f4").tofile(f)


if __name__ == "__main__":
    main(*sys.argv[1:])
