/*
 * Checks NuvidClient against a scripted library, so no real DLL is needed. Each client owns its
 * StandIn, which writes what it was asked into a Calls record held by the test; the record is
 * declared before the client because the StandIn keeps a reference to it. The cases cover a
 * library that does not load, the retry with the second flag, caching, and failed or overlong
 * answers.
 */
#include "env/nuvid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace env {
namespace {

struct Calls {
  int loads = 0;
  std::vector<int> a1_flags;
  std::string a1_key, a1_params;
  int b_calls = 0;
};

class StandIn : public NuvidLibrary {
 public:
  StandIn(Calls& calls, bool present, std::vector<int> a1_results, int b_result, std::string value)
      : calls_(calls), present_(present), a1_results_(std::move(a1_results)), b_result_(b_result),
        value_(std::move(value)) {}
  bool Load() override {
    ++calls_.loads;
    return present_;
  }
  int A1(const std::string& key, int, const std::string&, const std::string& params, const std::string&,
         int flag) override {
    calls_.a1_flags.push_back(flag);
    calls_.a1_key = key;
    calls_.a1_params = params;
    // Results are handed out in call order: with {7, 0} the first call returns 7 and the second 0.
    // A call beyond the list gets -1, which the client takes as failure.
    const std::size_t i = calls_.a1_flags.size() - 1;
    return i < a1_results_.size() ? a1_results_[i] : -1;
  }
  int B(const std::string&, char* buffer, int size) override {
    ++calls_.b_calls;
    // No terminator is added and at most size bytes are copied, so a value of 100 characters fills
    // the client's 70-byte buffer completely.
    std::memcpy(buffer, value_.data(), std::min<std::size_t>(value_.size(), static_cast<std::size_t>(size)));
    return b_result_;
  }

 private:
  Calls& calls_;
  bool present_;
  std::vector<int> a1_results_;
  int b_result_;
  std::string value_;
};

TEST(Nuvid, WithoutTheLibraryTheIdentifierIsEmptyAndLoadingIsTriedOnce) {
  Calls calls;
  NuvidClient client(std::make_unique<StandIn>(calls, false, std::vector<int>{}, 0, ""), [] { return "id"; });
  EXPECT_FALSE(client.InitNuvid());
  EXPECT_EQ(client.GetNuvid(), "");
  EXPECT_EQ(calls.loads, 1);
  EXPECT_TRUE(calls.a1_flags.empty());
}

TEST(Nuvid, InitialisesWithFlagOneThenZeroAndKeepsTheIdentifier) {
  Calls calls;
  NuvidClient client(std::make_unique<StandIn>(calls, true, std::vector<int>{7, 0}, 0, "NUVID-1234"),
                     [] { return "a0a1"; });
  EXPECT_EQ(client.GetNuvid(), "NUVID-1234");
  EXPECT_EQ(calls.a1_flags, (std::vector<int>{1, 0}));
  EXPECT_EQ(calls.a1_key, "5HTR8PLC3XDV2QJW");
  EXPECT_EQ(calls.a1_params, R"({"GUID":"a0a1"})");
  EXPECT_EQ(client.GetNuvid(), "NUVID-1234");
  EXPECT_EQ(calls.b_calls, 1);  // kept for the process
}

TEST(Nuvid, FailuresGiveTheEmptyIdentifierAndAnUnterminatedAnswerIsCut) {
  Calls calls;
  NuvidClient refused(std::make_unique<StandIn>(calls, true, std::vector<int>{1, 1}, 0, "x"), [] { return ""; });
  EXPECT_EQ(refused.GetNuvid(), "");
  Calls calls2;
  // Initialisation succeeds here but B returns 5, so the "x" it has already put in the buffer must
  // be ignored.
  NuvidClient no_value(std::make_unique<StandIn>(calls2, true, std::vector<int>{0}, 5, "x"), [] { return ""; });
  EXPECT_EQ(no_value.GetNuvid(), "");
  Calls calls3;
  NuvidClient long_value(std::make_unique<StandIn>(calls3, true, std::vector<int>{0}, 0, std::string(100, 'n')),
                         [] { return ""; });
  EXPECT_EQ(long_value.GetNuvid(), std::string(70, 'n'));
}

}  // namespace
}  // namespace env
