/*
 * Converts between Slicer's DWMRI key/value pairs and a gradient table in the world's frame.
 * Reading counts the gradient keys, looks them up by number from 0, and splits each vector into a
 * unit direction and a b-value. Writing does the reverse, folding each b-value back into its
 * gradient's length. Both directions build key names with the same function, so the numbering
 * agrees.
 */
#include "gradients/slicerDwiKeys.h"

#include "gradients/frameChanges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace gradients
{
namespace
{
const std::string gradientPrefix = "DWMRI_gradient_";

std::string gradientKey(std::size_t sample)
{
  char number[24];
  // Four digits at least: sample 7 gives 0007, and sample 10000 takes five. The buffer has room
  // for the 20 digits of the largest 64-bit number and the ending null.
  std::snprintf(number, sizeof number, "%04zu", sample);
  return gradientPrefix + number;
}

Vector3 gradientOf(const std::string &key, const std::string &value, const std::string &fileName)
{
  const std::string where = "the key " + key + " of " + fileName;
  std::istringstream words(value);
  std::vector<double> components;
  for (std::string word; words >> word;)
    components.push_back(finiteNumber(word, where));
  if (components.size() != 3)
    throw GradientError(where + " holds " + std::to_string(components.size()) + " numbers, not 3");
  return {components[0], components[1], components[2]};
}
} // namespace

bool holdsSlicerDwiKeys(const std::map<std::string, std::string> &keys)
{
  const auto modality = keys.find("modality");
  return modality != keys.end() && modality->second == "DWMRI";
}

GradientTable worldTableOfSlicerKeys(const std::map<std::string, std::string> &keys,
                                     const Matrix3 &measurementFrame, const std::string &fileName)
{
  GradientTable table;
  table.origin = "the gradient table of " + fileName;
  table.entries = "gradients";
  // Keys in a map are unique, so if this many keys carry the prefix and each number below the
  // count is found, there is neither a gap nor a stray key. With 0000 and 0002 the count is 2, and
  // the search for 0001 throws.
  const std::size_t gradients = std::count_if(keys.begin(), keys.end(), [](const auto &key) {
    return key.first.compare(0, gradientPrefix.size(), gradientPrefix) == 0;
  });
  // Slicer writes a key for every sample, b = 0 ones included: a file of
  // none has no table to go by, whatever its b-value.
  if (gradients == 0)
    throw GradientError(fileName + " has the key modality:=DWMRI but no gradient directions (" + gradientKey(0) +
                        ", ...)");
  const auto bValue = keys.find("DWMRI_b-value");
  if (bValue == keys.end())
    throw GradientError(fileName + " has DWMRI gradients but no key DWMRI_b-value");
  const double largestB = finiteNumber(bValue->second, "the key DWMRI_b-value of " + fileName);
  for (std::size_t j = 0; j < gradients; ++j)
  {
    const auto gradient = keys.find(gradientKey(j));
    if (gradient == keys.end())
      throw GradientError(fileName + " has " + std::to_string(gradients) + " DWMRI gradients, but none numbered " +
                          gradientKey(j).substr(gradientPrefix.size()));
    const Vector3 inFrame = gradientOf(gradient->first, gradient->second, fileName);
    // The squared length is taken before the direction is normalised, which would lose it: with a
    // largest b-value of 1000, the gradient 0.5 0 0 gives 250.
    table.bValues.push_back(largestB * squaredLength(inFrame));
    table.directions.push_back(unitVector(product(measurementFrame, inFrame)));
  }
  return table;
}

KeyValues slicerDwiKeysOf(const GradientTable &world)
{
  // An empty table has no largest element to dereference, so it gets 0.
  const double largestB = world.size() > 0 ? *std::max_element(world.bValues.begin(), world.bValues.end()) : 0;
  KeyValues keys{{"modality", "DWMRI"}, {"DWMRI_b-value", printedNumber(largestB)}};
  // The root undoes the squaring done on reading: 250 out of 1000 gives a scale of 0.5. When the
  // largest b-value is 0, the scale is 0 too, which avoids dividing by zero.
  for (std::size_t j = 0; j < world.size(); ++j)
  {
    // Of length 1 before it is scaled, and written with fifteen digits, so
    // that the b-value read back (the largest times the squared length) is
    // the one written to ten.
    const double scale = largestB > 0 ? std::sqrt(world.bValues[j] / largestB) : 0;
    std::string gradient;
    for (const double component : unitVector(world.directions[j]))
      gradient += (gradient.empty() ? "" : " ") + printedNumber(component * scale, 15);
    keys.emplace_back(gradientKey(j), gradient);
  }
  return keys;
}
} // namespace gradients
