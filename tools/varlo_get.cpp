// varlo_get: downloads one URL to one path with the installer's segmented
// downloader and prints its progress, speed and result. Handy for diagnosing
// a CDN, and the program the downloader's benchmark and kill tests drive.
//
//   varlo_get URL PATH [--threads N] [--slice-size BYTES] [--ca-file PEM]
//                      [--cache BYTES] [--save-interval MS] [--quiet] [--verbose]
//                      [--md5 | --md5-after]
//   varlo_get --md5-file PATH
// --md5 hashes the file while it downloads (as the installer does), --md5-after
// reads it again once it is complete; both print "md5: <hex>". --md5-file only
// hashes a file. Exit code: the result's value (0 SUCCESSED).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/md5.h"
#include "base/text.h"
#include "varlo/varlo.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--md5-file") {
    const auto md5 = base::Md5HexOfFile(base::PathFromUtf8(argv[2]));
    std::printf("md5: %s\n", md5 ? md5->c_str() : "unreadable");
    return md5 ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: varlo_get URL PATH [--threads N] [--slice-size BYTES] [--ca-file PEM] [--cache BYTES] "
                 "[--save-interval MS] [--quiet] [--verbose] [--md5 | --md5-after]\n"
                 "       varlo_get --md5-file PATH\n");
    return 2;
  }
  varlo::Varlo v;
  bool quiet = false;
  bool md5_after = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--threads" && value) {
      v.options.thread_num = std::atoi(argv[++i]);
    } else if (a == "--slice-size" && value) {
      v.options.slice_policy = 1;
      v.options.slice_policy_value = std::atoll(argv[++i]);
    } else if (a == "--ca-file" && value) {
      v.options.ca_file = argv[++i];
    } else if (a == "--cache" && value) {
      v.options.disk_cache_size = std::atoi(argv[++i]);
    } else if (a == "--save-interval" && value) {
      v.options.index_save_interval = std::atoi(argv[++i]);
    } else if (a == "--md5") {
      v.options.md5_while_downloading = true;
    } else if (a == "--md5-after") {
      md5_after = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--verbose") {
      v.verbose = [](const std::string& m) { std::fputs(m.c_str(), stderr); };
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", a.c_str());
      return 2;
    }
  }
  const varlo::Result result =
      v.start(argv[1], argv[2], {},
              quiet ? varlo::ProgressCallback()
                    : [](std::int64_t total, std::int64_t now) {
                        std::printf("progress: %lld/%lld\n", static_cast<long long>(now), static_cast<long long>(total));
                        std::fflush(stdout);
                      },
              quiet ? varlo::SpeedCallback()
                    : [](std::int64_t speed) {
                        std::printf("speed: %lld B/s\n", static_cast<long long>(speed));
                        std::fflush(stdout);
                      })
          .get();
  std::printf("result: %s\n", std::string(varlo::ResultName(result)).c_str());
  if (result == varlo::SUCCESSED && v.options.md5_while_downloading) std::printf("md5: %s\n", v.md5().c_str());
  if (result == varlo::SUCCESSED && md5_after) {
    std::printf("md5: %s\n", base::Md5HexOfFile(base::PathFromUtf8(argv[2])).value_or("unreadable").c_str());
  }
  return static_cast<int>(result);
}
