// config_stamp: writes a copy of an executable carrying an install
// configuration block (inside the certificate table of a signed PE32+ file,
// after the signature; appended to an unsigned one; a block already there is
// replaced), or prints and checks the block a file carries. A file it
// refuses (not PE32+, a damaged certificate table) gives an error and no output.
//
//   config_stamp stamp INPUT OUTPUT (--json TEXT | --json-file FILE)
//                [--lower-case-digest] [--align N] [--magic HEX]
//   config_stamp print FILE     prints the JSON text; exit 1 when the block is bad
//   config_stamp verify FILE    exit 0 when FILE carries a valid block
//
// --align 1 leaves the JSON unpadded; --magic writes another magic number
// (tests use it to make damaged files).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "config/config_block.h"
#include "config/pe_stamp.h"

namespace {

int Usage() {
  std::cerr << "usage: config_stamp stamp INPUT OUTPUT (--json TEXT | --json-file FILE)\n"
               "                    [--lower-case-digest] [--align N] [--magic HEX]\n"
               "       config_stamp print FILE\n"
               "       config_stamp verify FILE\n";
  return 2;
}

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

int Stamp(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string input = argv[2], output = argv[3];
  std::string json;
  bool have_json = false;
  config::StampOptions options;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--json" && has_value) {
      json = argv[++i], have_json = true;
    } else if (a == "--json-file" && has_value) {
      if (!ReadAll(argv[++i], json)) return std::cerr << "cannot read " << argv[i] << "\n", 1;
      have_json = true;
    } else if (a == "--lower-case-digest") {
      options.lower_case_digest = true;
    } else if (a == "--align" && has_value) {
      options.align = std::stoul(argv[++i]);
    } else if (a == "--magic" && has_value) {
      options.magic = static_cast<std::uint16_t>(std::stoul(argv[++i], nullptr, 16));
    } else {
      return Usage();
    }
  }
  if (!have_json) return Usage();
  std::string body;
  if (!ReadAll(input, body)) return std::cerr << "cannot read " << input << "\n", 1;
  const std::string block = config::BuildConfigBlock(json, options);
  // Executables: inside the certificate table when signed, a block already
  // there replaced. Anything else (tests stamp plain files too) gets it appended.
  std::string stamped;
  if (body.size() >= 2 && body[0] == 'M' && body[1] == 'Z') {
    config::PeStampResult r = config::StampImage(std::move(body), block);
    if (!r.ok) return std::cerr << input << ": " << r.error << "\n", 1;
    stamped = std::move(r.image);
  } else {
    stamped = body + block;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << stamped;
  out.close();
  if (!out) return std::cerr << "cannot write " << output << "\n", 1;
  return 0;
}

int Check(const std::string& path, bool print) {
  const config::BlockReadResult r = config::ReadConfigBlock(std::filesystem::path(path));
  if (r.status != config::BlockStatus::kOk) {
    std::cerr << path << ": " << config::BlockStatusMessage(r.status) << "\n";
    return 1;
  }
  if (print) std::cout << r.json << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  if (command == "stamp") return Stamp(argc, argv);
  if (command == "print" && argc == 3) return Check(argv[2], true);
  if (command == "verify" && argc == 3) return Check(argv[2], false);
  return Usage();
}
