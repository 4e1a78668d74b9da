#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

// Fixtures shared by the tests: temporary folders, FLT files built byte by
// byte, whole-file reads, running the tools as child processes, and images
// read back through ITK.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support
{
// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string path(const std::string &name) const { return m_path + "/" + name; }
  const std::string &path() const { return m_path; }

private:
  std::string m_path;
};

bool machineIsLittleEndian();

// The four bytes of a word or a float in the given byte order.
std::string wordBytes(std::uint32_t word, bool bigEndian);
std::string floatBytes(float value, bool bigEndian);

// An FLT file: the given header words, then the values, all in one order.
std::string fltBytes(const std::vector<std::uint32_t> &headerWords,
                     const std::vector<float> &values, bool bigEndian);
// A well-formed FLT file: dimension count, sizes, data type 4 and the
// product of the sizes as element count, then the values.
std::string fltFile(const std::vector<std::uint32_t> &sizes, const std::vector<float> &values,
                    bool bigEndian);

// A NIfTI-1 header as another program writes it, little-endian, with
// unit spacing: 352 bytes for a single .nii file ("n+1", the four bytes of
// extension flags included, voxels from offset 352), or 348 bytes for the
// .hdr file of a pair ("ni1", voxels from offset 0 of the .img file).
std::string niftiHeader(const std::vector<std::int16_t> &dims, std::int16_t datatype, std::int16_t bitpix,
                        bool singleFile = true);

// 0, 1, 2, ... as floats, n of them, plus an offset.
std::vector<float> ramp(std::size_t n, float offset = 0.0f);

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);
// The bytes deflated by zlib at the level, in the wrapping that the
// window bits choose (15 + 16: one gzip member; 15: zlib's own).
std::string deflated(const std::string &bytes, int level, int windowBits);
// The bytes compressed by libbz2 into one bzip2 stream, as bzip2 -9 writes it.
std::string bzipped(const std::string &bytes);
// The text with every `from` replaced by `to`; the search goes on after
// each replacement, so a `to` that holds `from` (a folder's random name)
// is left as it is.
std::string replaceAll(std::string text, const std::string &from, const std::string &to);
bool fileExists(const std::string &path);
// Names of the entries of a folder, sorted.
std::vector<std::string> listFolder(const std::string &path);

struct RunResult
{
  int status; // exit status, or -1 when the process was killed by a signal
  std::string out;
  std::string err;
  int signal = 0; // the signal that killed the process, if one did
};

bool runningAsRoot();
// The user ID of nobody, whom tests run as root use where a program must
// run without root's privileges.
const unsigned nobody = 65534;

// Limits of a child process, 0 for none. A file-size limit (bytes)
// simulates a full disk: writes beyond it fail, with SIGXFSZ ignored so
// that the program sees the failure. An address-space limit (bytes) makes
// a run that allocates more fail; it is left out under AddressSanitizer,
// which reserves terabytes of address space for itself. An alarm (seconds)
// kills a run that hangs, blocked or busy, so that the test fails instead.
struct Limits
{
  unsigned long fileSize = 0;
  unsigned long addressSpace = 0;
  unsigned alarmSeconds = 0;
};

struct RunOptions
{
  Limits limits;
  // Run as a user without root's privileges: nobody (user and group
  // 65534, no other groups) when the tests run as root, the tests' own
  // user otherwise.
  bool unprivileged = false;
  // A descriptor to give the program as its standard output, instead of
  // a file whose content the result holds.
  int standardOutput = -1;
};

// A program started with the given argument vector (argv[0] included),
// its standard output and error captured apart, until wait() collects it.
class Process
{
public:
  Process(const std::string &program, const std::vector<std::string> &argv,
          const RunOptions &options = RunOptions());
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  int pid() const { return m_pid; }
  RunResult wait();

private:
  TempDir m_capture;
  int m_pid;
  bool m_waited = false;
};

// Whether the child process has ended (it is left to be collected).
bool hasEnded(int pid);
// Whether the process has a file open in the folder other than its input
// (a file it writes, named or not), as its descriptors in /proc show.
bool isWritingInto(int pid, const std::string &folder, const std::string &inputFile);
// Waits until the child process is writing into the folder: true then,
// false once it has ended without.
bool waitUntilWritingInto(int pid, const std::string &folder, const std::string &inputFile);

// Starts a program and waits for it.
RunResult run(const std::string &program, const std::vector<std::string> &argv, const RunOptions &options);
RunResult run(const std::string &program, const std::vector<std::string> &argv, const Limits &limits);
RunResult run(const std::string &program, const std::vector<std::string> &argv,
              unsigned long fileSizeLimit = 0);

// Whether strace can trace programs here (it needs ptrace).
bool straceCanTrace();
// Runs a command under `strace -f` with the given options (injections of
// signals or errors). LeakSanitizer cannot stop a traced process, so the
// leak check is off for the command in sanitizer builds.
RunResult runUnderStrace(const std::vector<std::string> &straceOptions, const std::vector<std::string> &command);

// Runs a program with its standard output into a pipe that the test reads
// to the end; out holds what came through it.
RunResult runIntoPipe(const std::string &program, const std::vector<std::string> &argv);
// Runs a program whose standard output is a pipe without a reader, as
// after `| head` has ended; out stays empty.
RunResult runWithClosedOutput(const std::string &program, const std::vector<std::string> &argv);

// What an action writes to standard output and standard error.
struct Output
{
  std::string out;
  std::string err;
};
Output capture(const std::function<void()> &action);

// An image read back through ITK as float pixels.
struct ImageData
{
  std::vector<std::uint64_t> sizes;
  std::vector<float> values;
  std::vector<double> spacing;
  std::vector<double> origin;
  bool identityDirection;
  std::vector<double> direction; // row by row

};
ImageData readImage3D(const std::string &path);
// A 4D image, or a 3D image of several components whose components are
// the samples of a series along a list axis (4D NRRD files), as x, y, z
// and the samples, the samples one after another.
ImageData readImage4D(const std::string &path);

// Writes an image of 2, 3 or 4 dimensions (as many as there are sizes)
// through ITK, with the given geometry.
struct Geometry
{
  double spacing = 1.0;
  double origin = 0.0;
  bool rotated = false; // axes x and y exchanged in the direction matrix
};
void writeImage(const std::string &path, const std::vector<std::uint64_t> &sizes,
                const std::vector<float> &values, const Geometry &geometry = Geometry());

// A JPEG file of side x side grey pixels (i * 7, modulo 256), as ITK's
// JPEG writer writes it: progressive, without restart markers.
std::string jpegFile(unsigned side);

// Image files as other programs write them, byte for byte, x fastest:
// a NIfTI-1 file (348-byte header, extension flags, then the voxels,
// little-endian) of the given NIfTI datatype code, bits per voxel and
// intent code; a
// NRRD file with its voxels inline (raw, little-endian) and one kind per
// axis ("space", "list", ...); a MetaImage file with its voxels inline
// (little-endian), and channels when more than one.
std::string niftiFile(const std::vector<std::int16_t> &dims, std::int16_t datatype, std::int16_t bitpix,
                      const std::string &voxels, std::int16_t intent = 0);
std::string nrrdFile(const std::string &type, const std::vector<std::uint64_t> &sizes,
                     const std::vector<std::string> &kinds, const std::string &voxels);
std::string metaImageFile(const std::string &elementType, const std::vector<std::uint64_t> &sizes,
                          unsigned channels, const std::string &voxels);

// The little-endian bytes of numbers of the given type.
template <typename Number>
std::string littleEndianBytes(const std::vector<Number> &values)
{
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tests run on little-endian machines");
  return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(Number));
}

// A character device node (made by the test, in its own folder): 1,7 is a
// device whose every write fails as on a full disk, 1,3 one that swallows
// everything. False when the node cannot be made (not root).
bool makeCharacterDevice(const std::string &path, unsigned major, unsigned minor);
bool isCharacterDevice(const std::string &path);

// What PrintHeader writes for a 3D data set of 2 x 3 x 4 voxels whose
// element count agrees with its sizes, both rules of equals signs included.
std::string printedHeaderOf2x3x4();
// What volume-import prints for a 2 x 3 x 4 volume read from input.
std::string importReportOf2x3x4(const std::string &input);

// Bit patterns, so that NaNs and -0.0 compare exactly.
std::vector<std::uint32_t> bitsOf(const std::vector<float> &values);
} // namespace support

#endif
