// zentrel-log: prints a Zentrel.log in clear for whoever has to read an
// operator's log.
//
//   zentrel-log [FILE]      FILE defaults to Zentrel.log
//
// Exit status: 0 when every line was read, 1 when some lines were not log
// lines (each is named on stderr), 2 when the file cannot be read.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/LogPrinter.h"

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc > 2 || first == "-h" || first == "--help") {
    std::cerr << "usage: zentrel-log [FILE]   (FILE defaults to Zentrel.log)\n";
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : "Zentrel.log";
  std::ifstream file(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(file), {});
  if (!file.is_open() || file.bad()) {
    std::cerr << "zentrel-log: cannot read " << path << '\n';
    return 2;
  }
  return zentrel::tools::PrintLog(bytes, std::cout, std::cerr) == 0 ? 0 : 1;
}
