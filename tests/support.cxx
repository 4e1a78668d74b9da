/*
 * Builds test inputs byte by byte, runs programs as child processes and reads back what they
 * leave. The file builders return strings, which writeFile can put into a TempDir that vanishes
 * with its object. The run functions go through Process: its constructor forks and redirects the
 * child's output, wait reaps the child and collects exit status, signal and captured text, and the
 * destructor kills a child that was not waited for. The image helpers go through ITK with an image
 * IO chosen by path, and return sizes, geometry and voxels for tests to compare.
 */
#include "support.h"

#include <bzlib.h>
#include <zlib.h>

#include "iomodules/imageIOModules.h"

#include "itkImage.h"
#include "itkVectorImage.h"

#include <gtest/gtest.h>
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

namespace support
{
TempDir::TempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "flt-test-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer, and m_path
  // takes the result only afterwards.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("cannot create a temporary folder");
  m_path = pattern;
}

TempDir::~TempDir()
{
  // The overload with an error code keeps the destructor from throwing; a folder that cannot be
  // removed is left behind silently.
  std::error_code error;
  std::filesystem::remove_all(m_path, error);
}

bool machineIsLittleEndian()
{
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

std::string wordBytes(std::uint32_t word, bool bigEndian)
{
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
  {
    // The shift works on the value, so the result does not depend on the machine. For 0x01020304
    // the first byte is 01 in big-endian order (shift 24) and 04 in little-endian order (shift 0).
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    bytes[i] = static_cast<char>((word >> shift) & 0xff);
  }
  return bytes;
}

std::string floatBytes(float value, bool bigEndian)
{
  std::uint32_t word;
  std::memcpy(&word, &value, 4);
  return wordBytes(word, bigEndian);
}

std::string fltBytes(const std::vector<std::uint32_t> &headerWords,
                     const std::vector<float> &values, bool bigEndian)
{
  std::string bytes;
  for (std::uint32_t word : headerWords)
    bytes += wordBytes(word, bigEndian);
  for (float value : values)
    bytes += floatBytes(value, bigEndian);
  return bytes;
}

// Header words are the number of dimensions, each size, the data type 4 and the number of
// elements: sizes {2, 3, 4} give 3, 2, 3, 4, 4, 24. The number of values is not checked against
// the sizes, and the product is taken in 32 bits.
std::string fltFile(const std::vector<std::uint32_t> &sizes, const std::vector<float> &values,
                    bool bigEndian)
{
  std::vector<std::uint32_t> header{static_cast<std::uint32_t>(sizes.size())};
  std::uint32_t product = 1;
  for (std::uint32_t size : sizes)
  {
    header.push_back(size);
    product *= size;
  }
  header.push_back(4);
  header.push_back(product);
  return fltBytes(header, values, bigEndian);
}

// Numbers are copied in the machine's own byte order. At most seven dimensions fit, since dim
// holds their count and then the sizes.
std::string niftiHeader(const std::vector<std::int16_t> &dims, std::int16_t datatype, std::int16_t bitpix,
                        bool singleFile)
{
  // A single file has four more bytes after the 348 of the header; left at zero, they say that no
  // extension follows, and the voxels start at 352.
  std::string header(singleFile ? 352 : 348, '\0');
  auto put = [&](std::size_t offset, const void *value, std::size_t size) {
    std::memcpy(&header[offset], value, size);
  };
  const std::int32_t headerSize = 348;
  put(0, &headerSize, 4);
  // Unused sizes stay 1: dims {5, 4, 3, 6} give 4, 5, 4, 3, 6, 1, 1, 1.
  std::int16_t dim[8] = {static_cast<std::int16_t>(dims.size()), 1, 1, 1, 1, 1, 1, 1};
  for (std::size_t k = 0; k < dims.size(); ++k)
    dim[k + 1] = dims[k];
  put(40, dim, sizeof dim);
  put(70, &datatype, 2);
  put(72, &bitpix, 2);
  const float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  put(76, pixdim, sizeof pixdim);
  const float voxOffset = singleFile ? 352 : 0;
  put(108, &voxOffset, 4);
  // Four bytes are copied so that the terminating zero, which is part of the magic, goes in too.
  put(344, singleFile ? "n+1" : "ni1", 4);
  return header;
}

std::vector<float> ramp(std::size_t n, float offset)
{
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i)
    values[i] = static_cast<float>(i) + offset;
  return values;
}

void writeFile(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// The sign and size of windowBits choose the wrapper, as zlib defines it: 8 to 15 for a zlib
// stream, 16 more for gzip, negative for raw deflate.
std::string deflated(const std::string &bytes, int level, int windowBits)
{
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, as the bound depends on its settings. With that
  // much room, a single deflate call with Z_FINISH can complete, and total_out then gives the
  // length to cut to.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string bzipped(const std::string &bytes)
{
  std::string in = bytes;
  // The bzip2 library asks for one percent and 600 bytes beyond the input for a sure fit: 1000
  // bytes get room for 1610.
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  auto length = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &length, in.data(), static_cast<unsigned>(in.size()), 9, 0, 0);
  out.resize(length);
  return out;
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "aa" into "aaaa". The searched text must not be
  // empty, as it would match without end.
  for (std::string::size_type at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A file that cannot be opened gives an empty string, just as an empty file does; use fileExists
// to tell them apart.
std::string readFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool fileExists(const std::string &path)
{
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::vector<std::string> listFolder(const std::string &path)
{
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // A directory iterator has no fixed order; sorting lets tests compare the list with a literal
  // one.
  std::sort(names.begin(), names.end());
  return names;
}

bool runningAsRoot()
{
  return geteuid() == 0;
}

namespace
{
void setLimit(int resource, unsigned long value)
{
  // Sets the soft and the hard limit alike, so an unprivileged program cannot raise its limit
  // again.
  const rlimit limit{value, value};
  setrlimit(resource, &limit);
}

// Runs in the child between fork and exec, so the limits hold for the program and not for the
// tests. A limit of 0 means none.
void limitThisProcess(const Limits &limits)
{
  if (limits.fileSize > 0)
  {
    // An ignored signal stays ignored across exec, so a write beyond the limit fails with EFBIG
    // instead of killing the program.
    signal(SIGXFSZ, SIG_IGN);
    setLimit(RLIMIT_FSIZE, limits.fileSize);
  }
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer reserves a huge range of addresses for its shadow memory and could not start
  // under such a limit, so its builds leave this out.
  if (limits.addressSpace > 0)
    setLimit(RLIMIT_AS, limits.addressSpace);
#endif
  if (limits.alarmSeconds > 0)
  {
    setLimit(RLIMIT_CPU, limits.alarmSeconds);
    alarm(limits.alarmSeconds); // survives exec, and ends a blocked run too
  }
}

// In the child, before exec: only async-signal-safe calls.
void dropRootPrivileges()
{
  const gid_t group = nobody;
  // The user must change last: once setuid has given up root, the process may no longer change its
  // groups.
  if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(nobody) != 0)
    _exit(127);
}

int createForWriting(const std::string &path)
{
  // Close-on-exec drops this descriptor in the program; the copies that dup2 makes on 1 and 2 do
  // not inherit the flag and stay open.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
} // namespace

Process::Process(const std::string &program, const std::vector<std::string> &argv,
                 const RunOptions &options)
{
  const int out = options.standardOutput >= 0 ? options.standardOutput : createForWriting(m_capture.path("stdout"));
  const int err = createForWriting(m_capture.path("stderr"));
  // Built before the fork, because allocating memory in the child is not async-signal-safe. The
  // pointers lead into argv, so its strings must stay unchanged until exec.
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  m_pid = fork();
  if (m_pid < 0)
    throw std::runtime_error("cannot start " + program);
  if (m_pid == 0)
  {
    // Failures to open the files show up here, as exit status 127, the same status as for a
    // program that cannot be executed.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    limitThisProcess(options.limits);
    if (options.unprivileged && runningAsRoot())
      dropRootPrivileges();
    execv(program.c_str(), args.data());
    _exit(127);
  }
  // The child has its own copies by now. A descriptor passed in through the options stays open
  // here, as it belongs to the caller.
  if (options.standardOutput < 0)
    close(out);
  close(err);
}

// Covers a test that leaves early, say by an exception: the child neither runs on nor remains as a
// zombie.
Process::~Process()
{
  if (!m_waited)
  {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool hasEnded(int pid)
{
  siginfo_t info{};
  // WNOWAIT leaves the ended child to be reaped, so wait can still fetch its status. With WNOHANG,
  // a child that still runs also gives 0 but leaves si_pid at 0, hence the zeroed info and the
  // comparison.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Looks at the links in /proc for an open file below the folder other than the input. It sees that
// a file is open, not in which mode or whether bytes were written.
bool isWritingInto(int pid, const std::string &folder, const std::string &inputFile)
{
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  DIR *list = opendir(descriptors.c_str());
  if (!list)
    return false;
  bool writing = false;
  while (const dirent *entry = readdir(list))
  {
    std::error_code error;
    // Entries that are no links, such as "." and "..", and descriptors closed meanwhile give an
    // empty target, which matches nothing.
    const std::string target = std::filesystem::read_symlink(descriptors + "/" + entry->d_name, error).string();
    // The slash keeps /tmp/a from matching files in /tmp/ab.
    writing = writing || (target.rfind(folder + "/", 0) == 0 && target != inputFile);
  }
  closedir(list);
  return writing;
}

// Polls until a file is seen open or the child has ended; a file opened and closed between two
// looks goes unnoticed. The child is not reaped, so wait is still to be called.
bool waitUntilWritingInto(int pid, const std::string &folder, const std::string &inputFile)
{
  while (!hasEnded(pid))
  {
    if (isWritingInto(pid, folder, inputFile))
      return true;
    sched_yield();
  }
  return false;
}

RunResult Process::wait()
{
  int status = 0;
  waitpid(m_pid, &status, 0);
  // From here on the pid may be given to another process, so the destructor must not signal it.
  // For the same reason wait is to be called once.
  m_waited = true;
  // The files are read after the child has ended, so its output is complete. Status -1 stands for
  // an end by a signal, whose number goes into signal. With a descriptor of the caller's, no
  // stdout file exists and out is empty.
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(m_capture.path("stdout")),
                   readFile(m_capture.path("stderr"))};
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

RunResult run(const std::string &program, const std::vector<std::string> &argv,
              unsigned long fileSizeLimit)
{
  RunOptions options;
  options.limits.fileSize = fileSizeLimit;
  return run(program, argv, options);
}

RunResult run(const std::string &program, const std::vector<std::string> &argv, const Limits &limits)
{
  RunOptions options;
  options.limits = limits;
  return run(program, argv, options);
}

RunResult run(const std::string &program, const std::vector<std::string> &argv, const RunOptions &options)
{
  return Process(program, argv, options).wait();
}

namespace
{
struct Pipe
{
  Pipe()
  {
    // Close-on-exec matters for both ends: a program holding a spare read end would not notice
    // that its reader is gone.
    if (pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error("cannot make a pipe");
  }
  ~Pipe()
  {
    closeEnd(0);
    closeEnd(1);
  }
  void closeEnd(int end)
  {
    if (ends[end] >= 0)
      close(ends[end]);
    // Marks the end as closed, so the destructor does not close a number that may belong to
    // another file by then.
    ends[end] = -1;
  }
  int ends[2];
};
} // namespace

bool straceCanTrace()
{
  // Runs strace for real, since it may be installed and yet not be permitted to trace. The static
  // keeps the answer, so the trial is made once per test process.
  static const bool can = run("/usr/bin/strace", {"strace", "-o", "/dev/null", "/bin/true"}).status == 0;
  return can;
}

RunResult runUnderStrace(const std::vector<std::string> &straceOptions, const std::vector<std::string> &command)
{
  const char *sanitizerOptions = std::getenv("ASAN_OPTIONS");
  std::string withoutLeakCheck = sanitizerOptions ? std::string(sanitizerOptions) + ":" : std::string();
  // Leak detection does not work in a traced process. The option goes last, where it overrides an
  // earlier one: "detect_leaks=1" becomes "detect_leaks=1:detect_leaks=0".
  withoutLeakCheck += "detect_leaks=0";
  // The trace goes to /dev/null so that it does not mix with the error output of the command, and
  // -f extends tracing to its child processes.
  std::vector<std::string> argv{"env", "ASAN_OPTIONS=" + withoutLeakCheck, "/usr/bin/strace", "-f", "-o", "/dev/null"};
  argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return run("/usr/bin/env", argv);
}

RunResult runIntoPipe(const std::string &program, const std::vector<std::string> &argv)
{
  Pipe pipe;
  RunOptions options;
  options.standardOutput = pipe.ends[1];
  Process process(program, argv, options);
  // The parent's copy of the write end must go, or the loop below would never see the end of the
  // data.
  pipe.closeEnd(1);
  std::string out;
  char block[65536];
  // Reads while the program runs: a pipe holds a limited amount, and waiting first would block
  // both sides once it is full.
  for (ssize_t n; (n = read(pipe.ends[0], block, sizeof block)) > 0;)
    out.append(block, static_cast<std::size_t>(n));
  RunResult result = process.wait();
  result.out = out;
  return result;
}

RunResult runWithClosedOutput(const std::string &program, const std::vector<std::string> &argv)
{
  Pipe pipe;
  pipe.closeEnd(0); // the reader has gone before the program writes
  RunOptions options;
  options.standardOutput = pipe.ends[1];
  Process process(program, argv, options);
  pipe.closeEnd(1);
  return process.wait();
}

// The m_nVolume lines are running products of the sizes: 1, 2, 2 * 3 = 6 and 6 * 4 = 24.
std::string printedHeaderOf2x3x4()
{
  const std::string rule = "=====================================================\n";
  return rule +
         " Total number of dimensions : 3\n"
         " Size in dim[0]: 2\n"
         " Size in dim[1]: 3\n"
         " Size in dim[2]: 4\n"
         " Calculated total number of data elements is 24\n"
         " Data type is 4\n"
         " Total number of data elements is 24\n"
         " # of samples is 1\n"
         " Number in m_nVolume[0]: 1\n"
         " Number in m_nVolume[1]: 2\n"
         " Number in m_nVolume[2]: 6\n"
         " Number in m_nVolume[3]: 24\n" +
         rule;
}

std::string importReportOf2x3x4(const std::string &input)
{
  return "Now we retrieve size information from " + input +
         "\n"
         "image size[2, 3, 4]\n"
         "size: 2\n"
         "size: 3\n"
         "size: 4\n"
         "Now we read data from " +
         input +
         "\n"
         "Note: the input ITK image is a 3D image, so the # of samples is always 1.\n"
         "nvolume = 24\n"
         "Memory allocated for the data buffer. \n"
         "m_nVolume: [1 2 6 24 ]\n"
         "m_nElemsTotal 24\n"
         "m_nSampTotal 1\n" +
         printedHeaderOf2x3x4() +
         "The signal at second voxel [1,0,0]:\n\n"
         "The signal at position (12):\n\n"
         "The signal at last voxel (23):\n\n";
}

// GoogleTest allows one capture of each stream at a time, so the action must not call capture
// itself.
Output capture(const std::function<void()> &action)
{
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try
  {
    action();
  }
  catch (...)
  {
    // Give the streams back, so that the test's report can be seen.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    throw;
  }
  Output output;
  output.out = testing::internal::GetCapturedStdout();
  output.err = testing::internal::GetCapturedStderr();
  return output;
}

namespace
{
template <unsigned Dimension>
ImageData readImage(const std::string &path)
{
  using ImageType = itk::Image<float, Dimension>;
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(path);
  reader->SetImageIO(iomodules::createImageIOFor(path, itk::IOFileModeEnum::ReadMode));
  reader->Update();
  // The reader owns the image, so everything is copied into data before the reader goes out of
  // scope.
  const ImageType *image = reader->GetOutput();
  const auto region = image->GetBufferedRegion();

  ImageData data;
  for (unsigned k = 0; k < Dimension; ++k)
  {
    data.sizes.push_back(region.GetSize()[k]);
    data.spacing.push_back(image->GetSpacing()[k]);
    data.origin.push_back(image->GetOrigin()[k]);
  }
  // Starts from a copy to get a matrix of the right type and size. The comparison is exact,
  // without tolerance for rounding.
  auto identity = image->GetDirection();
  identity.SetIdentity();
  data.identityDirection = image->GetDirection() == identity;
  for (unsigned row = 0; row < Dimension; ++row)
    for (unsigned column = 0; column < Dimension; ++column)
      data.direction.push_back(image->GetDirection()[row][column]);
  const float *buffer = image->GetBufferPointer();
  data.values.assign(buffer, buffer + region.GetNumberOfPixels());
  return data;
}
} // namespace

namespace
{
// There must be one size per dimension and no more values than their product, because the copy
// into the image buffer is not bounded.
template <unsigned Dimension>
void writeImageOfDimension(const std::string &path, const std::vector<std::uint64_t> &sizes,
                           const std::vector<float> &values, const Geometry &geometry)
{
  using ImageType = itk::Image<float, Dimension>;
  typename ImageType::SizeType size;
  for (unsigned k = 0; k < Dimension; ++k)
    size[k] = sizes[k];
  auto image = ImageType::New();
  image->SetRegions(typename ImageType::RegionType(size));
  image->Allocate();
  std::copy(values.begin(), values.end(), image->GetBufferPointer());
  image->SetSpacing(geometry.spacing);
  typename ImageType::PointType origin;
  origin.Fill(geometry.origin);
  image->SetOrigin(origin);
  if (geometry.rotated)
  {
    auto direction = image->GetDirection();
    direction.Fill(0.0);
    // Exchanges the first two axes and keeps the others; in 3D the rows are 0 1 0, 1 0 0 and 0 0
    // 1.
    direction[0][1] = direction[1][0] = 1.0;
    for (unsigned k = 2; k < Dimension; ++k)
      direction[k][k] = 1.0;
    image->SetDirection(direction);
  }
  // Comes before the writer's Update, since the writer is given no image IO and has to find one
  // for the path itself.
  iomodules::loadImageIOFor(path, itk::IOFileModeEnum::WriteMode);
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(path);
  writer->SetInput(image);
  writer->Update();
}
} // namespace

std::string jpegFile(unsigned side)
{
  using Plane = itk::Image<unsigned char, 2>;
  auto plane = Plane::New();
  Plane::SizeType size;
  size.Fill(side);
  plane->SetRegions(size);
  plane->Allocate();
  // Values wrap at 256: pixel 37 gets 259 - 256 = 3.
  for (unsigned i = 0; i < side * side; ++i)
    plane->GetBufferPointer()[i] = static_cast<unsigned char>(i * 7);
  TempDir scratch;
  const std::string path = scratch.path("a.jpg");
  iomodules::loadImageIOFor(path, itk::IOFileModeEnum::WriteMode);
  auto writer = itk::ImageFileWriter<Plane>::New();
  writer->SetFileName(path);
  writer->SetInput(plane);
  writer->Update();
  return readFile(path);
}

void writeImage(const std::string &path, const std::vector<std::uint64_t> &sizes,
                const std::vector<float> &values, const Geometry &geometry)
{
  // ITK fixes the dimension at compile time, so the number of sizes selects an instance here.
  switch (sizes.size())
  {
    case 2:
      writeImageOfDimension<2>(path, sizes, values, geometry);
      break;
    case 3:
      writeImageOfDimension<3>(path, sizes, values, geometry);
      break;
    case 4:
      writeImageOfDimension<4>(path, sizes, values, geometry);
      break;
    default:
      throw std::invalid_argument("images of 2, 3 or 4 dimensions only");
  }
}

std::string niftiFile(const std::vector<std::int16_t> &dims, std::int16_t datatype, std::int16_t bitpix,
                      const std::string &voxels, std::int16_t intent)
{
  std::string header = niftiHeader(dims, datatype, bitpix, true);
  // Overwrites the intent code, which niftiHeader left at zero; 1007, for example, marks vectors.
  std::memcpy(&header[68], &intent, 2);
  return header + voxels;
}

namespace
{
template <typename Word>
std::string joined(const std::vector<Word> &words)
{
  std::ostringstream text;
  for (std::size_t k = 0; k < words.size(); ++k)
    text << (k > 0 ? " " : "") << words[k];
  return text.str();
}
} // namespace

std::string nrrdFile(const std::string &type, const std::vector<std::uint64_t> &sizes,
                     const std::vector<std::string> &kinds, const std::string &voxels)
{
  // The empty line ends the header, and the voxels follow at once. They must be little-endian
  // already, and kinds needs one entry per axis.
  return "NRRD0004\ntype: " + type + "\ndimension: " + std::to_string(sizes.size()) + "\nsizes: " + joined(sizes) +
         "\nkinds: " + joined(kinds) + "\nencoding: raw\nendian: little\n\n" + voxels;
}

std::string metaImageFile(const std::string &elementType, const std::vector<std::uint64_t> &sizes,
                          unsigned channels, const std::string &voxels)
{
  // ElementDataFile has to be the last field: LOCAL says that the data begin right after its line.
  return "ObjectType = Image\nNDims = " + std::to_string(sizes.size()) + "\nDimSize = " + joined(sizes) +
         "\nBinaryData = True\nBinaryDataByteOrderMSB = False\n" +
         (channels > 1 ? "ElementNumberOfChannels = " + std::to_string(channels) + "\n" : "") +
         "ElementType = " + elementType + "\nElementDataFile = LOCAL\n" + voxels;
}

bool makeCharacterDevice(const std::string &path, unsigned major, unsigned minor)
{
  // Needs the privilege to make devices, which an ordinary user lacks; the result is then false.
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

bool isCharacterDevice(const std::string &path)
{
  struct stat info;
  // lstat does not follow links, so a symbolic link to a device is not taken for one.
  return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

ImageData readImage3D(const std::string &path)
{
  return readImage<3>(path);
}

namespace
{
// A series whose samples lie along a list axis, one component per sample
// (a 4D NRRD file), as ITK reads it: a 3D image of several components.
ImageData readListAxisSeries(const std::string &path)
{
  using ImageType = itk::VectorImage<float, 3>;
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(path);
  reader->SetImageIO(iomodules::createImageIOFor(path, itk::IOFileModeEnum::ReadMode));
  reader->Update();
  const ImageType *image = reader->GetOutput();
  const auto region = image->GetBufferedRegion();
  const std::size_t samples = image->GetNumberOfComponentsPerPixel();
  const std::size_t voxels = region.GetNumberOfPixels();
  ImageData data;
  for (unsigned k = 0; k < 3; ++k)
  {
    data.sizes.push_back(region.GetSize()[k]);
    data.spacing.push_back(image->GetSpacing()[k]);
    data.origin.push_back(image->GetOrigin()[k]);
  }
  // The samples become a fourth axis with spacing 1 and origin 0, so that the result has the shape
  // that readImage<4> gives.
  data.sizes.push_back(samples);
  data.spacing.push_back(1.0);
  data.origin.push_back(0.0);
  auto identity = image->GetDirection();
  identity.SetIdentity();
  data.identityDirection = image->GetDirection() == identity;
  for (unsigned row = 0; row < 4; ++row)
    for (unsigned column = 0; column < 4; ++column)
      data.direction.push_back(row < 3 && column < 3 ? image->GetDirection()[row][column] : row == column);
  const float *buffer = image->GetBufferPointer();
  // ITK stores the components of a voxel side by side, while values holds one sample after
  // another. With 3 samples, voxel 2 of sample 1 comes from 2 * 3 + 1 = 7.
  for (std::size_t sample = 0; sample < samples; ++sample)
    for (std::size_t voxel = 0; voxel < voxels; ++voxel)
      data.values.push_back(buffer[voxel * samples + sample]);
  return data;
}
} // namespace

ImageData readImage4D(const std::string &path)
{
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(path, itk::IOFileModeEnum::ReadMode);
  io->SetFileName(path);
  io->ReadImageInformation();
  // Only the header has been read so far; three dimensions with several components mean that the
  // samples lie along a list axis.
  if (io->GetNumberOfDimensions() == 3 && io->GetNumberOfComponents() > 1)
    return readListAxisSeries(path);
  return readImage<4>(path);
}

// Lets tests compare floats exactly: equal NaN payloads count as equal, and 0.0 differs from -0.0.
std::vector<std::uint32_t> bitsOf(const std::vector<float> &values)
{
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * 4);
  return bits;
}
} // namespace support
