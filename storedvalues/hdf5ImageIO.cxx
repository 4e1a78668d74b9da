#include "storedvalues/hdf5ImageIO.h"

#include "storedvalues/standInFactory.h"
#include "storedvalues/writtenVoxels.h"

#include "itkMetaDataObject.h"

#include <hdf5.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace storedvalues
{
namespace
{
// Where ITK's HDF5 writer puts the voxels.
constexpr const char voxelDataPath[] = "/ITKImage/0/VoxelData";

// An HDF5 identifier, closed by its own close function when it goes.
class Hdf5Handle
{
public:
  Hdf5Handle(hid_t id, herr_t (*close)(hid_t))
    : m_id(id), m_close(close)
  {
  }
  ~Hdf5Handle()
  {
    if (m_id >= 0)
      m_close(m_id);
  }
  Hdf5Handle(const Hdf5Handle &) = delete;
  Hdf5Handle &operator=(const Hdf5Handle &) = delete;
  hid_t id() const { return m_id; }
  bool valid() const { return m_id >= 0; }

private:
  hid_t m_id;
  herr_t (*m_close)(hid_t);
};

// The share of a chunked data set's values that its allocated chunks
// hold: their count times the values of a chunk, against the values of
// the whole. Counting chunks rather than bytes keeps it right for
// compressed chunks; a chunk at the edge counts whole, which errs towards
// data written. (HDF5 1.10 refuses H5S_ALL for the selection of all chunks,
// which its documentation allows; the data set's own space selects all.)
std::optional<double> writtenShareOfChunks(hid_t dataSet, hid_t creation)
{
  const Hdf5Handle space(H5Dget_space(dataSet), H5Sclose);
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.id()) : -1;
  if (rank <= 0)
    return std::nullopt;
  std::vector<hsize_t> extent(rank), chunk(rank);
  hsize_t allocated = 0;
  if (H5Sget_simple_extent_dims(space.id(), extent.data(), nullptr) != rank ||
      H5Pget_chunk(creation, rank, chunk.data()) != rank || H5Dget_num_chunks(dataSet, space.id(), &allocated) < 0)
    return std::nullopt;
  double values = 1;
  double chunkValues = 1;
  for (int axis = 0; axis < rank; ++axis)
  {
    values *= static_cast<double>(extent[axis]);
    chunkValues *= static_cast<double>(chunk[axis]);
  }
  if (values == 0)
    return std::nullopt;
  return std::min(1.0, static_cast<double>(allocated) * chunkValues / values);
}

// The share of the voxel data set of the file that was written: chunked,
// as its chunks tell; otherwise all or nothing, as its storage tells.
// Nothing where HDF5 cannot tell.
std::optional<double> writtenShareOfVoxelData(const std::string &fileName)
{
  const Hdf5Handle file(H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.valid())
    return std::nullopt;
  const Hdf5Handle dataSet(H5Dopen2(file.id(), voxelDataPath, H5P_DEFAULT), H5Dclose);
  if (!dataSet.valid())
    return std::nullopt;
  const Hdf5Handle creation(H5Dget_create_plist(dataSet.id()), H5Pclose);
  if (!creation.valid())
    return std::nullopt;
  if (H5Pget_layout(creation.id()) == H5D_CHUNKED)
    return writtenShareOfChunks(dataSet.id(), creation.id());
  H5D_space_status_t status;
  if (H5Dget_space_status(dataSet.id(), &status) < 0)
    return std::nullopt;
  return status == H5D_SPACE_STATUS_NOT_ALLOCATED ? 0.0 : 1.0;
}
} // namespace

void Hdf5ImageIO::ReadImageInformation()
{
  Superclass::ReadImageInformation();
  if (const std::optional<double> share = writtenShareOfVoxelData(m_FileName))
    itk::EncapsulateMetaData<double>(GetMetaDataDictionary(), writtenVoxelShareKey, *share);
}

void registerHdf5ImageIOFactory()
{
  StandInFactory<Hdf5ImageIO>::registerFor("itkHDF5ImageIO", "HDF5 Image IO, with the share of voxels written");
}
} // namespace storedvalues
