/*
 * Turns a numeric result code into a fixed text name by indexing a table. The views refer to
 * string literals, so callers may keep them.
 */
#include "varlo/result.h"

namespace varlo {

std::string_view ResultName(std::int32_t result) {
  // Position is the code, so order must follow the numbering; an entry inserted midway renames
  // those after it, and too few entries leave empty names at the end.
  static constexpr std::string_view kNames[kResultCount] = {
      "SUCCESSED",
      "UNKNOWN_ERROR",
      "INVALID_URL",
      "INVALID_INDEX_FORMAT",
      "INVALID_TARGET_FILE_PATH",
      "INVALID_THREAD_NUM",
      "INVALID_HASH_POLICY",
      "INVALID_SLICE_POLICY",
      "INVALID_NETWORK_CONN_TIMEOUT",
      "INVALID_NETWORK_READ_TIMEOUT",
      "INVALID_FETCH_FILE_INFO_RETRY_TIMES",
      "ALREADY_DOWNLOADING",
      "CANCELED",
      "RENAME_TMP_FILE_FAILED",
      "OPEN_INDEX_FILE_FAILED",
      "TMP_FILE_EXPIRED",
      "INIT_CURL_FAILED",
      "INIT_CURL_MULTI_FAILED",
      "SET_CURL_OPTION_FAILED",
      "ADD_CURL_HANDLE_FAILED",
      "CREATE_TARGET_FILE_FAILED",
      "CREATE_TMP_FILE_FAILED",
      "OPEN_TMP_FILE_FAILED",
      "URL_DIFFERENT",
      "TMP_FILE_SIZE_ERROR",
      "TMP_FILE_CANNOT_RW",
      "FLUSH_TMP_FILE_FAILED",
      "UPDATE_INDEX_FILE_FAILED",
      "SLICE_DOWNLOAD_FAILED",
      "HASH_VERIFY_NOT_PASS",
      "CALCULATE_HASH_FAILED",
      "FETCH_FILE_INFO_FAILED",
      "REDIRECT_URL_DIFFERENT",
      "NOT_CLEARLY_RESULT",
  };
  // The code is signed, so both ends are checked before it becomes an index.
  if (result < 0 || result >= kResultCount) return "UNKNOWN_RESULT";
  return kNames[result];
}

}  // namespace varlo
