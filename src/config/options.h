// The installer's long command-line options: every option takes a value,
// given as "--name=value" or as "--name" followed by the value. The table has
// 21 options, each with a parser default; an option counts as given only when
// it appeared and its value converted. Parse errors are collected in errors()
// for the curious and change nothing else: a mistyped option is ignored.
//
// Built and parsed once during static initialisation, read afterwards; no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace config {

enum class OptionType { kUint64, kInt32, kString };

class Options {
 public:
  Options();

  // `args` as split from the command line; args[0] is the program name.
  void Parse(const std::vector<std::wstring>& args);

  // The option exists and was given with a valid value.
  bool Exist(std::string_view name) const;
  // The option's value: the given one, else the parser default (0 or "").
  std::uint64_t GetUint64(std::string_view name) const;
  std::int32_t GetInt32(std::string_view name) const;
  std::wstring GetString(std::string_view name) const;

  const std::vector<std::string>& errors() const { return errors_; }
  // What the command line gave that was not taken (unknown options, values
  // that did not convert, an option without its value): errors() less the
  // options that were simply not given. One log line each at start-up.
  std::vector<std::string> IgnoredArguments() const;

 private:
  struct Option {
    std::string name;
    OptionType type;
    std::variant<std::uint64_t, std::int32_t, std::wstring> value;
    bool given = false;
  };
  Option* Find(std::string_view name);
  const Option* Find(std::string_view name) const;
  void Set(const std::string& name, const std::wstring& value);

  std::vector<Option> table_;
  std::vector<std::string> errors_;
};

// Decimal conversion as the options use it: leading blanks allowed, an
// optional sign, digits, nothing after them, and the value must fit.
bool ParseInt32(std::wstring_view text, std::int32_t& out);
bool ParseUint64(std::wstring_view text, std::uint64_t& out);

}  // namespace config
