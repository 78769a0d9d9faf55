// Writes the binary seeds of the fuzz corpora with the real encoders (the
// block, the index file, packets, the collector's answer, a PE image), so the
// seeds are what the product really meets. Run by hand when a format changes:
//   build/host/tests/fuzz/fuzz_seed_writer tests/fuzz/corpus
// The text seeds are written here too, so one program describes the corpus.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "base/xxtea.h"
#include "config/config_block.h"
#include "ipc/packet.h"
#include "ipc/quality_monitor.h"
#include "support/collector_answer.h"
#include "support/pe_image.h"
#include "telemetry/tag_codec.h"
#include "telemetry/wire.h"
#include "varlo/index_file.h"

namespace fs = std::filesystem;

namespace {

// Set once by main before the first seed function runs; Put reads it for each file, so a seed
// written earlier would land relative to the working directory.
fs::path g_root;

// Creates the corpus folder when needed and replaces a file of the same name. Nothing is deleted,
// so a seed that is renamed or dropped here leaves its old file in the corpus until someone
// removes it.
void Put(const std::string& corpus, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_root / corpus;
  fs::create_directories(dir);
  // Binary mode and the string's own length keep zero bytes and "\r\n" exactly as given; the
  // temporary stream is closed at the end of the statement.
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Writes each UTF-16 code unit low byte first, whatever the host's byte order: U+7F51 becomes 51
// 7F. No byte order mark is added, so a seed that needs one puts it in front itself.
std::string Utf16(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

void ConfigSeeds() {
  const std::string json = R"({"channel_id":3101,"app_id":"com.demo.game","install_mode":2})";
  // 2 + 62 bytes make the 64 of a DOS header, and 13 bytes of text follow, so a block appended
  // here starts at offset 77.
  const std::string exe = "MZ" + std::string(62, '\0') + "program bytes";
  Put("config_block", "stamped", exe + config::BuildConfigBlock(json));
  Put("config_block", "lower_case_digest", exe + config::BuildConfigBlock(json, {true, 8, config::kBlockMagic}));
  Put("config_block", "unaligned", config::BuildConfigBlock(R"({"channel_id":1})", {false, 1, config::kBlockMagic}));
  std::string bad_digest = config::BuildConfigBlock(json);
  // Flips one bit, 20 bytes from the end; the block keeps its length and all its other bytes.
  bad_digest[bad_digest.size() - 20] ^= 1;
  Put("config_block", "bad_digest", bad_digest);
  Put("config_block", "short", "F4");

  Put("pe_stamp", "unsigned", test_support::TestPeImage(false));
  Put("pe_stamp", "signed", test_support::TestPeImage(true));
  // Here the block is simply appended after the signed image, not put in place by StampImage.
  Put("pe_stamp", "signed_stamped", test_support::TestPeImage(true) + config::BuildConfigBlock(R"({"channel_id":1})"));

  const std::u16string lines[] = {
      uR"("C:\Program Files\ZentrovaInstaller.exe" --mode=2 --force-channel 3102)",
      uR"(ZentrovaInstaller.exe --from-source={"channel_id":42,"app_id":"com.a"} --install-ui 1)",
      uR"(x.exe --pseudo-protocol "Zentrova://open?rid=7&app_id=com.demo.game" --app-id=com.demo.game)",
      uR"(x.exe --download-directory "D:\Games\Zentrova\\" a\\\"b "c d" --disable-self-update "1" )",
      uR"(x.exe --force-channel=-1 --mode=99999999999 --pullup-type= --sdk-product)",
      u"x.exe --app-id=\u7f51\u6613 --install-action 2",
      uR"(a.exe x\ "y z")",
      uR"(a.exe ""a"""b)",
  };
  int n = 0;
  // Names count from line1 in array order, so a new line belongs at the end; inserted earlier, it
  // would change the content of the later files.
  for (const auto& line : lines) Put("command_line", "line" + std::to_string(++n), Utf16(line));

  Put("url_query", "link", "Zentrova://launch?rid=abc&app_id=com.demo.game&from=desk");
  // One value holds a second "=", and "rid=" has no value; the url_query target fails if a
  // parameter is reported with an empty name or value.
  Put("url_query", "equals", "Zentrova://x?a=b=c&rid=&d=e");
  Put("url_query", "two_lines", "first line\nZentrova://y?k=v?w=z");
  Put("url_query", "no_query", "Zentrova://plain");

  // Mixes number kinds and booleans on purpose: 7.9 for an id, and true beside 0 and 1 for the
  // switches.
  Put("install_config", "full",
      R"({"channel_id": 3101, "build_id": 7.9, "source_trace": "t", "version": "2.1.0.5", "client_type": 1,)"
      R"( "quillon_main_version": "5.0", "app_type": 3, "app_id": "com.demo.game", "display_name": "Demo",)"
      R"( "auto_start_market": 0, "create_desktop_link": true, "create_start_menu_link": 1, "show_tray_icon": 0,)"
      R"( "client_pseudo_protocol": "Zentrova://x?rid=1", "carousel_image_url": ["https://i/1.png"],)"
      R"( "install_mode": 2, "pullup_type": 1, "app_pullup_type": 0, "install_priority": 1, "report_info": {"a": 1}})");
  Put("install_config", "truncated", R"({"channel_id": 1)");
  Put("install_config", "wrong_type", R"({"channel_id": "3101", "carousel_image_url": "x"})");
}

void ServiceSeeds() {
  const std::string component =
      R"({"size":1048576,"type":1,"name":"ZentrovaStore","url":"https://127.0.0.1:8443/files/store.7z",)"
      R"("md5":"0cc175b9c0f1b6a831c399e269772661","version":"5.0.1.10"})";
  Put("update_info", "release",
      R"({"code":0,"msg":"ok","data":{"version":"5.0.1.10","exp_id":"e7","components":[)" + component + "," +
          R"({"size":2,"type":2,"name":"Engine","url":"https://127.0.0.1:8443/files/engine.7z","md5":"x","version":"1"}]}})");
  // Well-formed but without components: the update_info target requires an accepted release to
  // have at least one, so this has to end in a non-zero exit code.
  Put("update_info", "no_components", R"({"code":0,"data":{"version":"1","components":[]}})");
  Put("update_info", "code_not_zero", R"({"code":500,"msg":"busy"})");
  // In the raw literal the doubled backslashes are JSON escapes, so the parsed name is
  // ..\..\Windows\x, which the target's PlainFileName check rejects.
  Put("update_info", "escaping_name",
      R"({"code":0,"data":{"version":"1","components":[{"size":1,"type":1,"name":"..\\..\\Windows\\x",)"
      R"("url":"u","md5":"m","version":"1"}]}})");

  Put("self_update_policy", "update",
      R"({"msg":"SUCCESS","data":{"need_update":1,"policy_id":7,"supply_id":3,)"
      R"("download_url":"https://127.0.0.1:8443/installer/next.exe"}})");
  Put("self_update_policy", "no_update",
      R"({"msg":"SUCCESS","data":{"need_update":0,"policy_id":0,"supply_id":0,"download_url":""}})");
  // 1.0 and 2e3 are whole numbers that a JSON parser stores as floating point, and download_url is
  // left out.
  Put("self_update_policy", "floats", R"({"msg":"SUCCESS","data":{"need_update":1.0,"policy_id":2e3,"supply_id":-1}})");

  nlohmann::json recall;
  // The "content" value is a string that itself holds JSON, so dump() escapes its quotes and a
  // reader has to parse twice. json::array fixes the kind, since nlohmann may turn a braced list
  // of pairs into an object.
  recall["queue"] = nlohmann::json::array(
      {{{"items", nlohmann::json::array(
                      {{{"fieldS", {{"content", R"([{"kx_number":12345,"kx_group_link":"https://kx/g/12345"}])"}}}}})}}});
  // The first byte selects the reader in the service_answers target: 0 recall, 1 app detail, 2 app
  // event, 3 install control. It is built with std::string(1, '\0') because a "\0" literal would
  // be appended as an empty string.
  Put("service_answers", "recall", std::string(1, '\0') + recall.dump());
  Put("service_answers", "recall_wrong_kind", std::string(1, '\0') + R"({"queue":"x"})");
  Put("service_answers", "app_detail",
      std::string(1, '\1') +
          R"({"data":{"apps":{"com.demo.game":{"pkg_name":"com.demo.game","app_name":"Demo Game",)"
          R"("icon":"https://127.0.0.1/assets/app_icon.png","downloader_icon":"https://i/d1.png","game_type":3.0,)"
          R"("developer":"Dev"}}}})");
  // Shares selector 1 with the seed above: the target feeds the same text first as the service's
  // answer and then as the stored copy, so both shapes go through one reader.
  Put("service_answers", "app_detail_stored",
      std::string(1, '\1') +
          R"({"app_name":"Old","developer":"Dev","downloader_icon":"d","game_type":1,"icon":"i","pkg_name":"com.demo.game"})");
  Put("service_answers", "app_event",
      std::string(1, '\2') +
          R"({"app_id":"com.demo.game","state":"downloading","progress":"24.45","completed_size":"1024",)"
          R"("total_size":"4096","download_speed":"512","is_installing_engine":true,"app_type":3,"engine_name":"x"})");
  Put("service_answers", "install_ctrl", std::string(1, '\3') + R"({"code":2,"app_id":"com.demo.game","source":"prx"})");
}

void DownloaderSeeds() {
  // The two slices meet without a gap: the first ends at 10485759, the second starts at 10485760
  // and ends at 15728640, one below the size of 15728641.
  varlo::IndexRecord record{"rL0Y20zC+Fzt72VPzMSk2A==", 15728641, "https://cdn/redirected/engine.7z",
                            {{0, 10485760, 10485759, 1}, {10485760, 1024, 15728640, 2}},
                            "C:\\ZentrovaData\\Component\\engine.7z.varlo", 1765600000, "https://cdn/engine.7z", ""};
  Put("index_file", "two_slices", varlo::EncodeIndex(record));
  // Reuses the record after it was encoded above, so the fields not changed here carry over;
  // moving these lines up would alter the first seed.
  record.validator = "\"5d41402abc4b2a76\"";
  record.file_size = -1;
  record.slices = {{0, 77, -1, 0}};
  Put("index_file", "unknown_size_validator", varlo::EncodeIndex(record));
  Put("index_file", "magic_only", std::string(varlo::kIndexMagic));

  // Lays out the 13 bytes the slice_answer target copies back: a flag at 0, then from, length and
  // status at 1, 5 and 9, in host byte order on both sides. The target sets end = from + length,
  // so 100 and 99 ask for bytes 100-199; a negative length gives end -1.
  auto slice = [](bool partial, std::int32_t from, std::int32_t length, std::int32_t status, const std::string& rest) {
    std::string s(13, '\0');
    s[0] = partial ? 1 : 0;
    std::memcpy(s.data() + 1, &from, 4);
    std::memcpy(s.data() + 5, &length, 4);
    std::memcpy(s.data() + 9, &status, 4);
    return s + rest;
  };
  Put("slice_answer", "partial_206", slice(true, 100, 99, 206, "\"v1\"\nbytes 100-199/1000\n\"v1\"\n"));
  // The target splits the rest at newlines into request validator, Content-Range and two validator
  // values. Three leading newlines leave the first three empty, and the date becomes the fourth.
  Put("slice_answer", "whole_200", slice(false, 0, -1, 200, "\n\n\nMon, 14 Dec 2026 10:00:00 GMT"));
  // A 200 to a request that starts at byte 100: the target fails if this is accepted, because a
  // part from the middle needs a 206.
  Put("slice_answer", "changed", slice(true, 100, 99, 200, "\"v1\"\n\n\"v2\"\n"));
  Put("slice_answer", "weak_etag", slice(true, 5, -1, 206, "W/\"v1\"\nbytes 5-9/10\nW/\"v1\"\n"));
}

void ReaderSeeds() {
  Put("answer_headers", "redirect_then_file",
      "HTTP/1.1 302 Found\r\nLocation: https://cdn/engine.7z\r\nContent-Length: 154\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 15728641\r\nETag: \"5d41402a\"\r\n"
      "Last-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\nContent-MD5: rL0Y20zC+Fzt72VPzMSk2A==\r\n\r\n");
  // An interim 100 block comes first, then a status line without a reason phrase and lower-case
  // names, as HTTP/2 has them.
  Put("answer_headers", "slice_206",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/2 206\r\ncontent-range: bytes 10485760-15728640/15728641\r\n"
      "etag: W/\"weak\"\r\naccept-ranges: none\r\n\r\n");
  // Bare "\n" line ends, a four-digit status, and lengths that are negative, too large for 64
  // bits, or followed by a space.
  Put("answer_headers", "odd_numbers",
      "HTTP/1.1 2060\nContent-Length: -1\nContent-Length: 99999999999999999999\nContent-Length: 12 \n");

  Put("ini_text", "counter", "[ZentrovaInstaller.exe]\r\nlogid=41\r\n\r\n[seq_time]\r\ntimestamp=1765600000\r\n");
  // The byte order mark is added here because Utf16 writes none. The number is one below the
  // largest signed 64-bit value, so it can be raised once without overflow.
  Put("ini_text", "utf16", "\xff\xfe" + Utf16(u"[zentrovainstaller.exe]\r\n  LOGID = 9223372036854775806\r\n"));
  Put("ini_text", "twice_and_garbage",
      "x=1\n[ZentrovaInstaller.exe\n[ZentrovaInstaller.exe]\nother=2\n[seq_time]\ntimestamp = 7 \r\r\n"
      "[ ZentrovaInstaller.exe ]\nlogid=-3\n");

  // Three lines: proxy list, bypass list, URL. The password contains "@" and the host a capital,
  // while the target demands a host with no "@" and no upper case.
  Put("proxy_choice", "per_scheme",
      "http=proxy.corp:8080;https=sproxy.corp:8443\n<local>;*.corp;intranet*\nhttps://u:p@ss@Intranet/x?y=1");
  Put("proxy_choice", "one_for_all", "127.0.0.1:3128 ftp=x:1\n\nhttp://[::1]:80/path");
  // "https=" names no proxy, and the URL goes from host to "?" without a slash; the target fails
  // if the "?" ends up in the host.
  Put("proxy_choice", "query_only", "https=\nhttp://cdn.example\nhttps://h?x=1");

  Put("stored_json", "event_params", R"({"A1":"ZentrovaInstaller","event_time":"1765600000123","k":"\u7f51"})");
  Put("stored_json", "install_state",
      R"({"pkgname":"com.demo.game","status":"active","percent":"24.5","completedLength":"1024",)"
      R"("totalLength":"4096","downloadSpeed":"0","engineProgress":false,"code":0})");
  Put("stored_json", "cached_release",
      R"({"version":"5.0.1.10","exp_id":"e7","components":[{"size":1048576,"type":1,"name":"ZentrovaStore",)"
      R"("url":"https://127.0.0.1:8443/files/store.7z","md5":"0cc175b9c0f1b6a831c399e269772661",)"
      R"("version":"5.0.1.10"}]})");
  // Valid JSON, 200 arrays deep. As the outermost value is no object, the stored_json target does
  // not allow it to be read as an install state.
  Put("stored_json", "deep", std::string(200, '[') + std::string(200, ']'));
}

void IpcSeeds() {
  ipc::IpcPacket packet(10008, 40001, 10003, {{"content", "Zentrova://x"}, {"n", {1, 2.5, nullptr, true}}}, true);
  packet.response_channel = "a-b";
  packet.unique_id = "GUID-1";
  packet.send_time_us = 1700000000000000;
  Put("ipc_packet", "packet", packet.Serialize());
  Put("ipc_packet", "store_progress",
      R"({"data":{"app_id":"com.demo.game","state":"downloading"},"from":40001,"from_process_id":4242,)"
      R"("handle_self_ipc":false,"msg_id":50001,"send_time_us":1700000000000000,"to":10008,"to_process_id":0,)"
      R"("uac":true,"unique_id":"GUID-2"})");
  Put("ipc_packet", "stats", R"([[{"from":1,"to":2,"msg_id":3},{"total":10,"success":9}],[{"from":1},{}]])");

  std::string ring(1, '\x20');  // overlay length byte, then header bytes, then operations
  // The explicit lengths matter: these literals contain zero bytes, and without a count the string
  // would end at the first one.
  ring += std::string("\x5a\x52\x49\x4e\x01\x00\x00\x00\x10\x00\x00\x00\x00\x00\x01\x00", 16);
  ring += std::string(48, '\0');
  ring += std::string("\xff\xff\x00\x00\x05\x00\x00\x00", 8);
  ring += "\x01\x02\x03\x04\x05\x06";
  Put("channel_ring", "scribbled", ring);
  Put("channel_ring", "operations", std::string("\x00\x01\x03\x05\x02\x04\x07\x00", 8));
}

void CodecSeeds() {
  Put("xxtea_base64", "base64", base::Base64Encode("Zentrova settings value"));
  Put("xxtea_base64", "cipher_and_key",
      base::XxteaEncrypt("{\"k\":\"v\"}", "0123456789abcdef") + "\n--\n" + "0123456789abcdef");
  Put("xxtea_base64", "padding", "QQ==");

  // Besides plain names: a climb to the parent, a drive path, "." and empty segments, a folder
  // ending in a dot, a network share, a stream colon and non-ASCII text.
  const char16_t* names[] = {u"Setup.exe", u"bin/x64/engine.dll", u"..\\evil.exe", u"C:\\Windows\\x",
                             u"a\\.\\b\\\\c", u"dir./file", u"\\\\server\\share\\f", u"file.txt:stream",
                             u"\u5b89\u88c5/\u7ec4\u4ef6.dat"};
  int n = 0;
  for (const char16_t* name : names) Put("archive_path", "name" + std::to_string(++n), Utf16(name));

  // Has to equal kKey in the telemetry_response target; sealed with another key, these seeds would
  // not get past the cipher to the decoders behind it.
  const std::string key = "0123456789abcdef";
  Put("telemetry_response", "answer", std::string(1, '\0') + test_support::CollectorAnswer(key, 0));
  Put("telemetry_response", "rejected", std::string(1, '\0') + test_support::CollectorAnswer(key, -1));
  Put("telemetry_response", "length_lies", std::string(1, '\0') + test_support::CollectorAnswer(key, 0, 3));
  telemetry::TagWriter fields;
  fields.Int(0, -5);
  fields.Text(1, "ok");
  fields.Map(2, {{"a", "b"}});
  // The list announces two elements, and exactly two follow, each under tag 0; the struct opened
  // below likewise needs its StructEnd before the bytes are taken.
  fields.ListStart(3, 2);
  fields.Int(0, 1);
  fields.Int(0, 2);
  fields.StructStart(4);
  fields.Bytes(0, "raw");
  fields.StructEnd();
  Put("telemetry_response", "fields", std::string(1, '\1') + fields.bytes());
  // Built from the inside out, since each writer's bytes are copied into the next: rp becomes the
  // "rsp" entry of buffer, and buffer becomes field 7 of env. Only the plain fields are stored, as
  // the target adds the length, the sealing and the frame itself.
  telemetry::TagWriter rp;
  rp.Int(0, 0);
  rp.Text(1, "ok");
  telemetry::TagWriter buffer;
  buffer.BytesMap(0, {{"rsp", rp.bytes()}});
  telemetry::TagWriter env;
  env.Int(1, 3);
  env.Bytes(7, buffer.bytes());
  Put("telemetry_response", "envelope", std::string(1, '\2') + env.bytes());
  Put("telemetry_response", "body", std::string(1, '\3') + *telemetry::SealBody("plain text", key));
}

void DeviceSeeds() {
  // config2 is present but empty, and the line ends are "\r\n". The leading byte differs for each
  // of the three device_files seeds.
  Put("device_files", "profile",
      std::string(1, '\0') + "[Profile]\r\nconfig1=0cc175b9c0f1b6a831c399e269772661\r\nconfig2=\r\n"
                             "config3=92eb5ffee6ae2fec3ad71c777531578f\r\nconfig4=0123456789abcdef0123456789abcdef\r\n"
                             "config5=2\r\n");
  Put("device_files", "id", std::string(1, '\1') + "0123456789abcdef0123456789abcdef");
  Put("device_files", "dxdiag",
      std::string(1, '\2') +
          "------------------\nDisplay Devices\n---------------\n"
          "          Card name: Wine Adapter\n       Manufacturer: Wine\n"
          "  Dedicated Memory: 1024 MB\n      Driver Version: 31.0.15.3623\n"
          "   Driver Date/Size: 6/1/2023 12:00:00 AM, 1000 bytes\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seed_writer <corpus folder>\n";
    return 2;
  }
  // Has to come before the calls below. The seed functions do not depend on each other's files, so
  // their own order is free.
  g_root = argv[1];
  ConfigSeeds();
  ServiceSeeds();
  DownloaderSeeds();
  ReaderSeeds();
  IpcSeeds();
  CodecSeeds();
  DeviceSeeds();
  // Reached only when no seed function threw, for example on a folder that could not be created.
  // Streaming a path prints it in quotes.
  std::cout << "seeds written under " << g_root << "\n";
  return 0;
}
