#include "config/options.h"

#include <limits>

#include "base/text.h"

namespace config {
namespace {

// Parses [blanks][sign]digits into magnitude and sign; false on anything else
// or on overflow of 64 bits.
bool ParseDecimal(std::wstring_view text, bool& negative, std::uint64_t& magnitude) {
  size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' ||
                             text[i] == L'\r' || text[i] == L'\v' || text[i] == L'\f')) {
    ++i;
  }
  negative = false;
  // One sign at most is consumed, so "+-4" fails at the digit check below.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // Refuses an empty text, blanks alone and a sign without digits.
  if (i >= text.size()) return false;
  magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - L'0');
    // Tests before multiplying, so the product cannot wrap. With magnitude 1844674407370955161 a
    // digit 5 passes and gives the 64-bit maximum, while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return true;
}

}  // namespace

// Leaves out untouched on failure, as ParseUint64 does.
bool ParseInt32(std::wstring_view text, std::int32_t& out) {
  bool negative;
  std::uint64_t magnitude;
  if (!ParseDecimal(text, negative, magnitude)) return false;
  // The negative range reaches one further than the positive one.
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (magnitude > limit) return false;
  // Negating in 64 bits lets 2147483648 become -2147483648; that magnitude does not fit a positive
  // int32.
  out = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                 : static_cast<std::int32_t>(magnitude);
  return true;
}

// "-0" is accepted as 0; a minus sign before any other magnitude is refused.
bool ParseUint64(std::wstring_view text, std::uint64_t& out) {
  bool negative;
  std::uint64_t magnitude;
  // A negative channel would wrap to a huge number: refused like any other bad value.
  if (!ParseDecimal(text, negative, magnitude) || (negative && magnitude != 0)) return false;
  out = magnitude;
  return true;
}

Options::Options() {
  // Order as registered with the parser; ParseCmd applies them in its own order.
  const std::pair<const char*, OptionType> table[] = {
      {"force-channel", OptionType::kUint64},     {"mode", OptionType::kInt32},
      {"pullup-type", OptionType::kInt32},        {"show-install-tips", OptionType::kInt32},
      {"disable-self-update", OptionType::kInt32}, {"full-install", OptionType::kInt32},
      {"auto-start-market", OptionType::kInt32},  {"client-type", OptionType::kInt32},
      {"create-desktop-link", OptionType::kInt32}, {"create-start-menu-link", OptionType::kInt32},
      {"show-tray-icon", OptionType::kInt32},     {"engine-type", OptionType::kInt32},
      {"install-action", OptionType::kInt32},     {"install-ui", OptionType::kInt32},
      {"app-install-mode", OptionType::kInt32},   {"auto-authorize", OptionType::kInt32},
      {"app-id", OptionType::kString},            {"from-source", OptionType::kString},
      {"download-directory", OptionType::kString}, {"pseudo-protocol", OptionType::kString},
      {"sdk-product", OptionType::kString},
  };
  // The variant must hold the alternative that matches the type from the start: the getters use
  // std::get after checking only the type, and it throws on a mismatch.
  for (const auto& [name, type] : table) {
    Option o{name, type, {}, false};
    if (type == OptionType::kUint64) o.value = std::uint64_t{0};
    if (type == OptionType::kInt32) o.value = std::int32_t{0};
    if (type == OptionType::kString) o.value = std::wstring();
    table_.push_back(std::move(o));
  }
}

// The returned pointer goes into table_, so it stays valid only while the table does not grow;
// after the constructor nothing adds to it.
Options::Option* Options::Find(std::string_view name) {
  for (auto& o : table_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const Options::Option* Options::Find(std::string_view name) const {
  return const_cast<Options*>(this)->Find(name);
}

// A value that fails to convert leaves an earlier one in place: after --mode=2 --mode=x the option
// is still given with 2, and one error is recorded.
void Options::Set(const std::string& name, const std::wstring& value) {
  Option* o = Find(name);
  if (!o) return;
  bool ok = true;
  switch (o->type) {
    case OptionType::kString:
      o->value = value;
      break;
    case OptionType::kInt32: {
      std::int32_t v = 0;
      ok = ParseInt32(value, v);
      if (ok) o->value = v;
      break;
    }
    case OptionType::kUint64: {
      std::uint64_t v = 0;
      ok = ParseUint64(value, v);
      if (ok) o->value = v;
      break;
    }
  }
  if (ok) {
    o->given = true;
  } else {
    errors_.push_back("option value is invalid: --" + name + "=" + base::WideToUtf8(value));
  }
}

void Options::Parse(const std::vector<std::wstring>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (arg.size() >= 2 && arg[0] == L'-' && arg[1] == L'-') {
      // Splits at the first equals sign, so later ones belong to the value. "--app-id=" gives an
      // empty string, which counts as given for a string option but fails for a number.
      const size_t eq = arg.find(L'=');
      if (eq != std::wstring::npos) {
        const std::string name = base::WideToUtf8(arg.substr(2, eq - 2));
        if (!Find(name)) {
          errors_.push_back("undefined option: --" + name);
          continue;
        }
        Set(name, arg.substr(eq + 1));
      } else {
        const std::string name = base::WideToUtf8(arg.substr(2));
        // Checked before a value is taken, so an unknown option skips only itself and the next
        // argument is read on its own.
        if (!Find(name)) {
          errors_.push_back("undefined option: --" + name);
          continue;
        }
        // Every option takes a value: the next argument is it, whatever it looks like.
        if (i + 1 >= args.size()) {
          errors_.push_back("option needs value: --" + name);
          continue;
        }
        // Advancing i here keeps the value from being read again as an option.
        Set(name, args[++i]);
      }
    } else if (!arg.empty() && arg[0] == L'-') {
      // Reports each letter separately: "-xy" gives two errors, a lone "-" none.
      for (size_t k = 1; k < arg.size(); ++k) {
        errors_.push_back("undefined short option: -" + base::WideToUtf8(arg.substr(k, 1)));
      }
    }
    // Anything else is a positional argument, which nothing uses.
  }
  // An option whose value was invalid and never given validly appears here as well, after its
  // conversion error.
  for (const auto& o : table_) {
    if (!o.given) errors_.push_back("need option: --" + o.name);
  }
}

std::vector<std::string> Options::IgnoredArguments() const {
  std::vector<std::string> ignored;
  for (const std::string& e : errors_) {
    if (e.rfind("need option: ", 0) != 0) ignored.push_back(e);
  }
  return ignored;
}

bool Options::Exist(std::string_view name) const {
  const Option* o = Find(name);
  return o && o->given;
}

std::uint64_t Options::GetUint64(std::string_view name) const {
  const Option* o = Find(name);
  // The type check comes before std::get, so asking for the wrong type yields 0 instead of an
  // exception.
  return o && o->type == OptionType::kUint64 ? std::get<std::uint64_t>(o->value) : 0;
}

std::int32_t Options::GetInt32(std::string_view name) const {
  const Option* o = Find(name);
  return o && o->type == OptionType::kInt32 ? std::get<std::int32_t>(o->value) : 0;
}

std::wstring Options::GetString(std::string_view name) const {
  const Option* o = Find(name);
  return o && o->type == OptionType::kString ? std::get<std::wstring>(o->value) : std::wstring();
}

}  // namespace config
