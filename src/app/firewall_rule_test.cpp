/*
 * Runs the rule logic against an in-memory table instead of the Windows firewall. FakeRules counts
 * additions and removals, so the tests can tell a rule repaired in place from one that was deleted
 * and created again, although both end with the same contents.
 */
#include "app/firewall_rule.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class FakeRules : public app::FirewallRules {
 public:
  std::map<std::wstring, Rule> rules;
  // Makes SetApplication fail, which is the one way to reach the replacement path while a rule
  // exists.
  bool refuse_set_application = false;
  int adds = 0, removes = 0;

  std::optional<Rule> Find(const std::wstring& name) override {
    auto it = rules.find(name);
    return it == rules.end() ? std::nullopt : std::optional<Rule>(it->second);
  }
  bool SetApplication(const std::wstring& name, const std::wstring& app) override {
    if (refuse_set_application) return false;
    rules[name].application = app;
    return true;
  }
  void Enable(const std::wstring& name) override { rules[name].enabled = true; }
  // Counts rules actually erased, not calls: erase returns 0 for an unknown name. That is why the
  // "no rule" case expects 0 removals even though EnsureFirewallRule calls Remove there.
  void Remove(const std::wstring& name) override { removes += static_cast<int>(rules.erase(name)); }
  bool Add(const std::wstring& name, const std::wstring& app) override {
    ++adds;
    rules[name] = {app, true};
    return true;
  }
};

const std::wstring kExe = L"C:\\Users\\u\\Downloads\\ZentrovaInstaller.exe";

TEST(FirewallRule, Cases) {
  struct Case {
    const char* name;
    std::optional<app::FirewallRules::Rule> before;
    bool refuse_set;
    int adds, removes;
  };
  const Case cases[] = {
      {"no rule: created", std::nullopt, false, 1, 0},
      {"same path, disabled: enabled in place", app::FirewallRules::Rule{kExe, false}, false, 0, 0},
      {"other path: repaired in place", app::FirewallRules::Rule{L"D:\\old.exe", true}, false, 0, 0},
      {"other path that cannot change: recreated", app::FirewallRules::Rule{L"D:\\old.exe", true}, true, 1, 1},
  };
  for (const auto& c : cases) {
    FakeRules fake;
    fake.refuse_set_application = c.refuse_set;
    if (c.before) fake.rules[app::kFirewallRuleName] = *c.before;
    app::EnsureFirewallRule(fake, kExe);
    // Checked first with ASSERT, since operator[] below would insert an empty rule if the name
    // were missing.
    ASSERT_EQ(fake.rules.count(app::kFirewallRuleName), 1u) << c.name;
    EXPECT_EQ(fake.rules[app::kFirewallRuleName].application, kExe) << c.name;
    EXPECT_TRUE(fake.rules[app::kFirewallRuleName].enabled) << c.name;
    EXPECT_EQ(fake.adds, c.adds) << c.name;
    EXPECT_EQ(fake.removes, c.removes) << c.name;
  }
}

TEST(FirewallRule, DropRemovesOnlyAnExistingRule) {
  FakeRules fake;
  app::DropFirewallRule(fake);
  EXPECT_EQ(fake.removes, 0);
  fake.rules[app::kFirewallRuleName] = {kExe, true};
  // A second rule shows that only the installer's own name is dropped.
  fake.rules[L"Other rule"] = {L"x.exe", true};
  app::DropFirewallRule(fake);
  EXPECT_EQ(fake.rules.size(), 1u);
  EXPECT_EQ(fake.rules.count(L"Other rule"), 1u);
}

}  // namespace
