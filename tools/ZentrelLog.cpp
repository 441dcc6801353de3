// zentrel-log: prints a Zentrel.log in clear for whoever has to read an
// operator's log.
//
//   zentrel-log [FILE]                    FILE defaults to Zentrel.log
//   zentrel-log --summary [FILE]          what the log's lines tell, counted,
//                                         and its incidents
//   zentrel-log --html PAGE [FILE]        a timeline, the incidents (with the
//                                         help's advice) and the summary as
//                                         one self-contained page, PAGE; it
//                                         says where it wrote it
//   zentrel-log --help                    the usage, on standard output
//
// The file is read in pieces, so a log of any size can be read; every line
// that can be read is printed, and each line that cannot is named on stderr.
// When FILE is missing but FILE.tmp exists (a save of the program was cut
// short by a crash), that file is read instead, and the reader is told so.
//
// Exit status: 0 when every line was read, 1 when some lines were not log
// lines (each is named on stderr when printing, counted in a summary), 2 when
// the file cannot be read or its reading stopped part-way (what was read
// before is printed or summarised), or the page cannot be written, 2 when the
// output could not be written (a full disk, a closed standard output), and 2
// when the page would be written over the log, the leftover of its cut-short
// save, or a file that is not a page of this tool (nothing is written then).
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/LogPrinter.h"
#include "tools/LogReportPage.h"
#include "tools/LogSummary.h"

namespace {

constexpr int kAllRead = 0;
constexpr int kLinesSkipped = 1;
constexpr int kUnreadable = 2;
constexpr int kOutputLost = 2;
constexpr int kUnusable = 2;  // a page that would replace the log or a file not its own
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

// Opens the log to read; says why on stderr when it cannot.
bool OpenLog(const std::string& path, std::ifstream& file) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::cerr << "zentrel-log: " << path << " is a folder, not a log file\n";
    return false;
  }
  if (!Exists(path)) {
    std::cerr << "zentrel-log: cannot read " << path << ": there is no such file\n";
    return false;
  }
  file.open(path, std::ios::binary);
  if (!file.is_open()) {
    const int reason = errno;
    std::cerr << "zentrel-log: cannot read " << path << ": it exists but cannot be opened ("
              << std::strerror(reason) << "; another program may hold it)\n";
    return false;
  }
  return true;
}

// Feeds the open log to `reader`; `done` says what became of the lines read.
int FeedFile(std::ifstream& file, const std::string& path, zentrel::tools::LogLineReader& reader,
             const char* done) {
  std::array<char, kPieceBytes> piece;
  std::uintmax_t bytesRead = 0;
  // Once the output fails, reading on would only lose more.
  while ((file.read(piece.data(), piece.size()) || file.gcount() > 0) && std::cout) {
    reader.Feed(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
    bytesRead += static_cast<std::uintmax_t>(file.gcount());
  }
  reader.Finish();
  if (file.bad()) {
    std::cerr << "zentrel-log: reading " << path << " failed after " << bytesRead
              << " bytes; the lines above are all that could be read\n";
    return kUnreadable;
  }
  if (reader.skipped() == 0) return kAllRead;
  std::cerr << "zentrel-log: " << reader.read() << " lines " << done << ", " << reader.skipped()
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

int ReadFile(const std::string& path, zentrel::tools::LogLineReader& reader, const char* done) {
  std::ifstream file;
  return OpenLog(path, file) ? FeedFile(file, path, reader, done) : kUnreadable;
}

int PrintFile(const std::string& path) {
  zentrel::tools::LogPrinter printer(std::cout, std::cerr);
  return ReadFile(path, printer, "printed");
}

int Summarize(const std::string& path) {
  zentrel::tools::LogSummarizer summarizer;
  const int status = ReadFile(path, summarizer, "summarised");
  zentrel::tools::WriteSummaryText(summarizer.summary(), std::cout);
  return status;
}

// Two names of one file: the same file where both exist (whatever the names,
// links or case), the same name where either is missing.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (Exists(a) && Exists(b)) return std::filesystem::equivalent(a, b, error);
  const auto name = [](const std::string& path) {
    std::error_code ignored;
    std::string text = std::filesystem::absolute(path, ignored).lexically_normal().string();
#ifdef _WIN32
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    return text;
  };
  return name(a) == name(b);
}

// Why the page must not be written at `pagePath`; empty when it may be. The
// operator's log is the one record of the desk: the page never replaces it,
// nor the leftover of a cut-short save beside it (the program and this tool
// would read the page as the log), nor any file that is not a page of this
// tool.
std::string PageRefusal(const std::string& pagePath, const std::string& log) {
  const std::string leftover = log + ".tmp";
  if (SameFile(pagePath, log) || SameFile(pagePath, leftover)) {
    return pagePath + " is the log to read (" + log + ", or " + leftover +
           " that a cut-short save leaves); the page comes first: zentrel-log --html PAGE.html [FILE]";
  }
  std::error_code error;
  if (std::filesystem::is_directory(pagePath, error)) return "cannot write " + pagePath + ": it is a folder";
  if (!Exists(pagePath)) return "";
  std::ifstream existing(pagePath, std::ios::binary);
  std::array<char, zentrel::tools::kPageMarkBytes> start{};
  existing.read(start.data(), start.size());
  if (zentrel::tools::IsReportPage(
          std::string_view(start.data(), static_cast<std::size_t>(existing.gcount())))) {
    return "";
  }
  return pagePath + " exists and is not a page zentrel-log wrote; name another page, or remove it first";
}

int WritePage(const std::string& log, const std::string& pagePath) {
  if (const std::string refusal = PageRefusal(pagePath, log); !refusal.empty()) {
    std::cerr << "zentrel-log: " << refusal << "; nothing written\n";
    return kUnusable;
  }
  const std::string path = FileToRead(log);
  std::ifstream file;
  if (!OpenLog(path, file)) return kUnreadable;  // no page of a log that is not there
  zentrel::tools::LogSummarizer summarizer;
  const int status = FeedFile(file, path, summarizer, "summarised");
  std::ofstream page(pagePath, std::ios::binary | std::ios::trunc);
  zentrel::tools::WriteReportPage(summarizer.summary(), std::filesystem::path(path).filename().string(),
                                  page);
  page.close();
  if (!page) {
    std::cerr << "zentrel-log: cannot write " << pagePath << '\n';
    return kUnreadable;
  }
  std::error_code error;
  std::cout << "zentrel-log: the page of " << path << " (" << summarizer.read() << " log lines) is "
            << std::filesystem::absolute(pagePath, error).string() << '\n';
  return CheckOutput(status);
}

// The command line: what to do and the log to read.
struct Request {
  enum class Mode { kHelp, kPrint, kSummary, kPage } mode = Mode::kPrint;
  std::string page;
  std::string log = "Zentrel.log";
};

bool ParseRequest(int argc, char** argv, Request& request) {
  int next = 1;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    request.mode = Request::Mode::kHelp;
    return argc == 2;
  }
  if (first == "--summary") {
    request.mode = Request::Mode::kSummary;
    next = 2;
  } else if (first == "--html") {
    if (argc < 3) return false;
    request.mode = Request::Mode::kPage;
    request.page = argv[2];
    next = 3;
  }
  if (argc > next + 1) return false;
  if (argc == next + 1) request.log = argv[next];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: zentrel-log [FILE]                print the log in clear\n"
      "       zentrel-log --summary [FILE]      count what its lines tell\n"
      "       zentrel-log --html PAGE [FILE]    write a page: timeline, incidents with what to do, summary\n"
      "(FILE defaults to Zentrel.log; PAGE must be a new file or a page of zentrel-log's)\n";
  Request request;
  if (!ParseRequest(argc, argv, request)) {
    std::cerr << kUsage;
    return kUnreadable;
  }
  // Whatever the file holds, the tool reports and ends with its status.
  try {
    switch (request.mode) {
      case Request::Mode::kHelp:
        std::cout << kUsage;
        return CheckOutput(kAllRead);
      case Request::Mode::kPrint:
        return CheckOutput(PrintFile(FileToRead(request.log)));
      case Request::Mode::kSummary:
        return CheckOutput(Summarize(FileToRead(request.log)));
      case Request::Mode::kPage:
        return WritePage(request.log, request.page);
    }
  } catch (const std::exception& failure) {
    std::cerr << "zentrel-log: " << failure.what() << '\n';
  } catch (...) {
    std::cerr << "zentrel-log: the file could not be read\n";
  }
  return kUnreadable;
}
