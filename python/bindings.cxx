// The extension flt._flt: the project's library as the Python package flt
// (__init__.py) uses it. Every check and message is the library's; the
// package turns arrays into what is written and what is read into numpy,
// nibabel and dipy objects.
#include "bridge/itkFltData.h"
#include "fltfile/FltFile.h"
#include "gradients/fslFrameRecord.h"
#include "gradients/fslTable.h"
#include "fltfile/fltLimits.h"
#include "python/consoleCapture.h"
#include "python/exportGeometry.h"
#include "python/mappedFlt.h"
#include "python/toolRuns.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <sstream>

namespace py = pybind11;

namespace python
{
namespace
{
// The values of the mapped file as a read-only numpy array of shape (x,
// y, z[, samples]), x running fastest as in the file, of the file's byte
// order; the array keeps the mapping alive through its base.
py::array valuesOf(const py::object &owner)
{
  const MappedFlt &file = owner.cast<const MappedFlt &>();
  std::vector<py::ssize_t> shape;
  std::vector<py::ssize_t> strides;
  py::ssize_t stride = sizeof(float);
  for (std::uint32_t size : file.sizes())
  {
    shape.push_back(size);
    strides.push_back(stride);
    stride *= size;
  }
  py::array values(py::dtype(file.valuesBigEndian() ? ">f4" : "<f4"), shape, strides, file.values(), owner);
  values.attr("setflags")(py::arg("write") = false);
  return values;
}

std::string shapeText(const std::vector<std::uint64_t> &shape)
{
  std::ostringstream text;
  text << "(";
  for (std::size_t k = 0; k < shape.size(); ++k)
    text << (k ? ", " : "") << shape[k];
  text << ")";
  return text.str();
}

// An array that an FLT file cannot hold is refused before it is converted
// or anything is written.
void checkSavable(const std::string &fileName, const std::vector<std::uint64_t> &shape)
{
  if (shape.size() != 3 && shape.size() != 4)
    throw Refusal("cannot save an array of shape " + shapeText(shape) + " as " + fileName +
                  ": an FLT file holds 3 axes (x, y, z) or 4 (x, y, z, samples)");
  if (!fltfile::isWithinFltLimits(shape, shape.size()))
    throw Refusal("cannot save an array of shape " + shapeText(shape) + " as " + fileName +
                  ": it is beyond the limits of an FLT file (fewer than 4294967296 voxels along each axis, "
                  "fewer than 1073741824 voxels per volume, fewer than 4294967296 values in all)");
}

// Writes the values, 32-bit floats of the machine's order with x running
// fastest, as the tools write an FLT file: staged, checked and put in
// place by renaming, the old file left as it was on any failure.
void save(const std::string &fileName, const py::array_t<float, py::array::f_style> &values, bool bigEndian)
{
  std::vector<std::uint64_t> shape(values.shape(), values.shape() + values.ndim());
  checkSavable(fileName, shape);
  const std::vector<std::uint32_t> sizes(shape.begin(), shape.end());
  const std::size_t perSample = static_cast<std::size_t>(shape[0] * shape[1] * shape[2]);
  const std::uint32_t samples = sizes.size() == 4 ? sizes[3] : 1;
  float *first = const_cast<float *>(values.data()); // only read by the writer
  std::vector<float *> volumes;
  for (std::uint32_t t = 0; t < samples; ++t)
    volumes.push_back(first + t * perSample);
  ConsoleCapture console;
  FltFile flt;
  if (flt.WriteFile(fileName.c_str(), volumes, sizes, bigEndian ? 'b' : 'l', false) != 1)
    throw Refusal(console.errors());
}

py::dict geometryOf(const ExportGeometry &exported)
{
  py::dict result;
  result["sizes"] = exported.sizes;
  result["spacing"] = exported.geometry.spacing;
  result["origin"] = exported.geometry.origin;
  result["direction"] = exported.geometry.direction;
  result["fourth_spacing"] = exported.geometry.fourthSpacing;
  result["fourth_units"] = exported.geometry.fourthUnits;
  result["warnings"] = exported.warnings;
  result["mirrored"] = exported.mirrored;
  if (exported.table)
  {
    result["bvals"] = exported.table->bValues;
    result["bvecs"] = exported.table->directions;
  }
  return result;
}
} // namespace
} // namespace python

PYBIND11_MODULE(_flt, module)
{
  using namespace python;
  module.doc() = "The FLT format through the library of the FLT volume tools (see the package flt)";
  py::register_exception<Refusal>(module, "FltError", PyExc_ValueError);

  py::class_<MappedFlt, std::shared_ptr<MappedFlt>>(module, "MappedFile")
    .def(py::init<const std::string &, const std::string &>(), py::arg("file_name"), py::arg("byte_order") = "")
    .def_property_readonly("sizes", &MappedFlt::sizes)
    .def_property_readonly("values_big_endian", &MappedFlt::valuesBigEndian)
    .def_property_readonly("header_big_endian", &MappedFlt::headerBigEndian)
    .def_property_readonly("warnings", &MappedFlt::warnings)
    .def("values", [](const py::object &self) { return valuesOf(self); });

  module.def(
    "check_savable",
    [](const std::string &fileName, const std::vector<std::uint64_t> &shape) { checkSavable(fileName, shape); },
    py::arg("file_name"), py::arg("shape"));
  module.def("save", &save, py::arg("file_name"), py::arg("values"), py::arg("big_endian"));
  module.def(
    "export_geometry",
    [](const std::string &fltFile, const std::string &reference, const std::string &byteOrder) {
      return geometryOf(exportGeometryOf(fltFile, reference, byteOrder));
    },
    py::arg("file_name"), py::arg("reference") = "", py::arg("byte_order") = "");
  module.def(
    "image_names",
    [](const std::string &output, const std::vector<std::uint32_t> &sizes, bool fourD) {
      return bridge::imageNamesOf(output.c_str(), sizes, fourD);
    },
    py::arg("output"), py::arg("sizes"), py::arg("four_d"));
  module.def(
    "run_tool",
    [](bool exporting, const std::vector<std::string> &words) {
      const ToolRun run = runTool(exporting, words);
      return py::make_tuple(run.status, run.succeeded, run.output, run.errors);
    },
    py::arg("exporting"), py::arg("words"));
  module.def(
    "table_files_beside",
    [](const std::string &image) {
      const gradients::FslFiles files = gradients::fslFilesOf(image);
      return std::vector<std::string>{files.bval, files.bvec, gradients::frameRecordBeside(files.bvec)};
    },
    py::arg("image"));
}
