#ifndef INPUTCHECKS_H
#define INPUTCHECKS_H

#include <string>

namespace tools
{

// What the tools tell a user about an input of the wrong kind before any
// work starts: what the file is and which tool converts it, why a missing
// file cannot be read, a numbered series with a gap, and a byte-order word
// that names no byte order or reads against the header. Each prints its lines, prefixed with the
// tool's name, on standard error.

// For an input that volume-export could not open as an FLT file: the
// system's reason when it cannot be read at all, what it is when it is an
// image that ITK reads or a gzip-compressed file, or why it is no FLT file
// when its first word is no dimension count.
void explainNotAnFltFile(const std::string &input);

// For volume-export: true, after saying so, when the output's name is that
// of an FLT file and the input is an image that ITK reads, as when the
// file names of volume-import are given to volume-export.
bool argumentsLookSwapped(const std::string &input, const std::string &output);

// For volume-import: false, after saying so, when the input is an FLT
// file, which ITK does not read, or when neither it nor the first file of
// a numbered series under its name can be read.
bool isReadableImageInput(const std::string &input);

// For volume-import: false, after saying so, when the numbered series
// that stands for the input has a gap (files numbered past the first that
// is missing), which would shorten the series without a word. A plain
// name beside numbered files of the same name is read, with a warning.
bool acceptsNumberedSeries(const std::string &input);

// A byte-order word whose first letter is neither b nor l keeps the
// tool's default, with a warning that says which ("writing big-endian").
void warnOfUnknownByteOrder(const char *tool, const char *word, const char *meaning);

// A byte-order word that reads the values of a file in the order opposite
// to the one its header was found in is obeyed, as stored scripts rely on
// it, with a warning: the values that it gives are most likely wrong
// (about 2e-38 where 1 was written).
void warnOfByteOrderAgainstHeader(const char *tool, const char *word, const std::string &file, bool valuesBigEndian,
                                  bool headerBigEndian);

} // namespace tools

#endif
