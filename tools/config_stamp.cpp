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
// Every option takes its value as "--name VALUE" or "--name=VALUE". The JSON
// must be an object whose members have the types the installer reads (it
// would run on its defaults otherwise): anything else is refused with the
// reason and nothing is written; members it does not know are warned about.
// A stamp prints one line (what was written where). --align 1 leaves the JSON
// unpadded; --magic writes another magic number (tests use it to make
// damaged files).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "config/config_block.h"
#include "config/install_config.h"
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

// "--name VALUE" and "--name=VALUE" alike; `i` moves past what was taken.
bool TakeValue(int argc, char** argv, int& i, const std::string& name, std::string& value) {
  const std::string a = argv[i];
  if (a == name && i + 1 < argc) {
    value = argv[++i];
    return true;
  }
  if (a.rfind(name + "=", 0) == 0) {
    value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Refuses what the installer would not take (it would then quietly run on
// its defaults) and names the members it would ignore.
bool CheckText(const std::string& json) {
  const config::InstallConfigCheck check = config::CheckInstallConfigText(json);
  for (const std::string& member : check.unknown_members) {
    std::cerr << "config_stamp: warning: unknown member \"" << member << "\" (the installer ignores it)\n";
  }
  if (!check.error.empty()) {
    std::cerr << "config_stamp: refused: " << check.error << "\n";
    return false;
  }
  return true;
}

int Stamp(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string input = argv[2], output = argv[3];
  std::string json;
  bool have_json = false;
  config::StampOptions options;
  try {
    for (int i = 4; i < argc; ++i) {
      std::string value;
      if (TakeValue(argc, argv, i, "--json", value)) {
        json = value, have_json = true;
      } else if (TakeValue(argc, argv, i, "--json-file", value)) {
        if (!ReadAll(value, json)) return std::cerr << "cannot read " << value << "\n", 1;
        have_json = true;
      } else if (std::string(argv[i]) == "--lower-case-digest") {
        options.lower_case_digest = true;
      } else if (TakeValue(argc, argv, i, "--align", value)) {
        options.align = std::stoul(value);
      } else if (TakeValue(argc, argv, i, "--magic", value)) {
        options.magic = static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
      } else {
        return Usage();
      }
    }
  } catch (const std::exception&) {  // a number that is not one
    return Usage();
  }
  if (!have_json) return Usage();
  if (!CheckText(json)) return std::cerr << "nothing written\n", 1;
  std::string body;
  if (!ReadAll(input, body)) return std::cerr << "cannot read " << input << "\n", 1;
  const std::string block = config::BuildConfigBlock(json, options);
  // Executables: inside the certificate table when signed, a block already
  // there replaced. Anything else (tests stamp plain files too) gets it appended.
  std::string stamped;
  const char* where = "appended to the file";
  if (body.size() >= 2 && body[0] == 'M' && body[1] == 'Z') {
    config::PeStampResult r = config::StampImage(std::move(body), block);
    if (!r.ok) return std::cerr << input << ": " << r.error << "\n", 1;
    stamped = std::move(r.image);
    where = r.signed_image ? "inside the certificate table, after the signature" : "at the end of the unsigned image";
  } else {
    stamped = body + block;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << stamped;
  out.close();
  if (!out) return std::cerr << "cannot write " << output << "\n", 1;
  std::cout << "stamped " << output << " (" << stamped.size() << " bytes): a block of " << json.size()
            << " bytes of JSON " << where << "\n";
  return 0;
}

int Check(const std::string& path, bool print) {
  if (!std::filesystem::is_regular_file(path)) return std::cerr << path << ": cannot read the file\n", 1;
  const config::BlockReadResult r = config::ReadConfigBlock(std::filesystem::path(path));
  switch (r.status) {
    case config::BlockStatus::kOk: break;
    case config::BlockStatus::kTrailerReadFailed:
    case config::BlockStatus::kBadMagic:
      return std::cerr << path << ": no configuration block\n", 1;
    case config::BlockStatus::kDigestMismatch:
      return std::cerr << path << ": the configuration block is damaged (its MD5 does not match)\n", 1;
    default:
      return std::cerr << path << ": " << config::BlockStatusMessage(r.status) << "\n", 1;
  }
  if (print) std::cout << r.json << "\n";
  // A block written by hand or by an older tool: the installer would ignore it.
  return CheckText(r.json) ? 0 : 1;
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
