// The downloader's options with their defaults. The installer changes only
// thread_num; everything else keeps its default.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace varlo {

struct Options {
  bool check_redirect_url = true;  // a resume is refused when the final URL changed
  bool use_content_md5 = false;    // a changed Content-MD5 expires the index; it is checked after the download
  bool fetch_file_info_head = true;
  std::int32_t thread_num = 1;
  std::int32_t disk_cache_size = 20971520;  // bytes shared out among the running slices
  std::int32_t max_speed = -1;              // bytes per second over all slices; -1: none
  std::int32_t min_speed = -1;              // per slice; -1: none
  std::int32_t min_speed_duration = 0;      // seconds
  // Seconds without a single byte after which a transfer is given up (and a
  // slice retried) when min_speed is -1: a silent peer never holds a job.
  std::int32_t stall_timeout = 60;
  std::int32_t tmp_file_expire_seconds = -1;  // -1: an index never expires by age
  std::int32_t fetch_file_info_retry_times = 1;
  std::int32_t network_conn_timeout = 3000;  // milliseconds
  std::int32_t slice_retry_times = 3;
  std::int32_t slice_policy = 0;
  std::int64_t slice_policy_value = 0;
  std::int32_t hash_policy = 0;
  std::int32_t hash_type = 0;
  std::string hash_value;
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  // Which slices lose what they received when their transfer is closed
  // unfinished: 0 transferring and failed ones, 1 failed ones, 2 none (a
  // slice is then asked again from where it stopped).
  std::int32_t slice_save_policy = 0;
  // Milliseconds between the periodic flush of the buffers and save of the
  // index during a transfer: what a killed process can lose at most.
  std::int32_t index_save_interval = 10000;
  // Computes the file's MD5 while it downloads (Varlo::md5()): the bytes are
  // read back and hashed as the file's leading part lands on disk.
  bool md5_while_downloading = false;
  // Peers are always verified; this PEM file, when set, is the trust anchor
  // instead of the system's roots (an administrator setting, used by tests).
  std::string ca_file;
};

}  // namespace varlo
