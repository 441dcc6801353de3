// zentrel-log: prints a Zentrel.log in clear for whoever has to read an
// operator's log.
//
//   zentrel-log [FILE]      FILE defaults to Zentrel.log
//
// The file is read in pieces, so a log of any size can be read; every line
// that can be read is printed, and each line that cannot is named on stderr.
// When FILE is missing but FILE.tmp exists (a save of the program was cut
// short by a crash), that file is read instead, and the reader is told so.
//
// Exit status: 0 when every line was read, 1 when some lines were not log
// lines (each is named on stderr), 2 when the file cannot be read or its
// reading stopped part-way (what was read before is printed), and 2 when the
// output could not be written (a full disk, a closed standard output).
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/LogPrinter.h"

namespace {

constexpr int kAllRead = 0;
constexpr int kLinesSkipped = 1;
constexpr int kUnreadable = 2;
constexpr int kOutputLost = 2;
constexpr std::size_t kPieceBytes = 64 * 1024;

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The file to read: `path`, or what a cut-short save left beside it.
std::string FileToRead(const std::string& path) {
  const std::string leftover = path + ".tmp";
  if (Exists(path)) {
    if (Exists(leftover)) {
      std::cerr << "zentrel-log: " << leftover << " exists too: a save was cut short; zentrel-log "
                << leftover << " prints it\n";
    }
    return path;
  }
  if (!Exists(leftover)) return path;
  std::cerr << "zentrel-log: " << path << " is missing; reading " << leftover
            << ", which a save cut short by a crash left behind\n";
  return leftover;
}

int PrintFile(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::cerr << "zentrel-log: " << path << " is a folder, not a log file\n";
    return kUnreadable;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    std::cerr << "zentrel-log: cannot read " << path << '\n';
    return kUnreadable;
  }
  zentrel::tools::LogPrinter printer(std::cout, std::cerr);
  std::array<char, kPieceBytes> piece;
  std::uintmax_t bytesRead = 0;
  // Once the output fails, reading on would only lose more.
  while ((file.read(piece.data(), piece.size()) || file.gcount() > 0) && std::cout) {
    printer.Feed(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
    bytesRead += static_cast<std::uintmax_t>(file.gcount());
  }
  printer.Finish();
  if (file.bad()) {
    std::cerr << "zentrel-log: reading " << path << " failed after " << bytesRead
              << " bytes; the lines above are all that could be read\n";
    return kUnreadable;
  }
  if (printer.skipped() == 0) return kAllRead;
  std::cerr << "zentrel-log: " << printer.printed() << " lines printed, " << printer.skipped()
            << " skipped\n";
  return kLinesSkipped;
}

// Everything printed must have reached the output, or the reader would take
// a cut-short print for the whole log: the output is flushed and checked at
// the end.
int CheckOutput(int status) {
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::cerr
      << "zentrel-log: the output could not be written (disk full or output closed); it is incomplete\n";
  return kOutputLost;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc > 2 || first == "-h" || first == "--help") {
    std::cerr << "usage: zentrel-log [FILE]   (FILE defaults to Zentrel.log)\n";
    return kUnreadable;
  }
  // Whatever the file holds, the tool reports and ends with its status.
  try {
    return CheckOutput(PrintFile(FileToRead(argc == 2 ? argv[1] : "Zentrel.log")));
  } catch (const std::exception& failure) {
    std::cerr << "zentrel-log: " << failure.what() << '\n';
  } catch (...) {
    std::cerr << "zentrel-log: the file could not be read\n";
  }
  return kUnreadable;
}
