#ifndef GRADIENTTABLE_H
#define GRADIENTTABLE_H

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The diffusion gradient table of a series: for every sample, the b-value
// and the direction of its diffusion gradient, a unit vector or, for a
// sample without diffusion weighting, often zero; directions are kept as
// the files give them. The frame that the directions are
// given in goes with the function that made the table: FSL's image axes
// (fslTable.h), the world's LPS axes of ITK or the RAS axes of MRtrix
// (frameChanges.h).
namespace gradients
{
using Vector3 = std::array<double, 3>;
// matrix[row][column]; the columns of a direction matrix are the
// directions of the image's axes, as in ITK.
using Matrix3 = std::array<Vector3, 3>;

// Why a table cannot be read or does not fit, in words for a message.
class GradientError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct GradientTable
{
  std::vector<double> bValues;
  std::vector<Vector3> directions;
  // Where the table comes from and what its entries are called there, for
  // messages: "the gradient table dwi.bval, dwi.bvec", "columns".
  std::string origin;
  std::string entries;

  std::size_t size() const { return bValues.size(); }
};

// Refuses a table of another number of entries than the data set's
// samples: "ORIGIN has N ENTRIES, but HOLDER has M samples".
void checkSampleCount(const GradientTable &table, std::uint64_t samples, const std::string &holder);

// The most that a table file may hold: 4 MiB, far more than a table of
// tens of thousands of samples takes (MRtrix's rows of ten-digit numbers,
// the widest, take under 50 bytes a sample).
constexpr std::uint64_t largestTableFile = std::uint64_t{4} << 20;

// The whole text of a table file, read no further than largestTableFile:
// one that holds more, however long it grows, is refused before it is
// read whole ("the gradient table PATH holds more than 4 MiB, ..."), and
// so is one that cannot be read. Opens the file as it is: a FIFO or a
// device is the caller's to refuse first. Throws GradientError.
std::string tableFileText(const std::string &path);

// The words of a line of a table file, split at white space; read without
// a stream each, since a file of a few MiB may hold millions of lines.
std::vector<std::string> wordsOf(const std::string &line);

// A number of a table file; GradientError when the word is not a finite
// number ("WHERE holds 'WORD', which is not a finite number").
double finiteNumber(const std::string &word, const std::string &where);

// A number as the table files write it: ten significant digits (or as
// many as asked), no trailing zeros, 0 for anything nearer to 0 than 1e-10
// ("0.7071067812", "1000", "0").
std::string printedNumber(double value, int significantDigits = 10);

// The vector scaled to length 1; the zero vector stays zero.
Vector3 unitVector(const Vector3 &vector);
double squaredLength(const Vector3 &vector);
} // namespace gradients

#endif
