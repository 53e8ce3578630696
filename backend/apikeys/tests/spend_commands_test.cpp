// The spend settings commands as the page calls them, through the zebk-ipc
// harness with a throw-away data folder.
#include <fstream>

#include <gtest/gtest.h>

#include "apikeys/spend_files.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using fw::Json;
using zk_test::slurp;
using zk_test::TempHome;

std::string call_line(int id, const char* cmd, const Json& args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
}

Json settings_arg(Json services, Json mapping = Json::object()) {
  return Json{{"settings", Json{{"services", std::move(services)}, {"mapping", std::move(mapping)}}}};
}

// Runs one set call and returns its answer line.
Json set_once(const Json& args) {
  auto r = zk_test::run_ipc(call_line(1, "api_cost_settings_set", args));
  return r.answer(1);
}

TEST(SpendCommands, GetWithoutAFileGivesThreeEmptyMaps) {
  TempHome home;
  auto r = zk_test::run_ipc(call_line(1, "api_cost_settings_get", Json::object()));
  EXPECT_EQ(r.answer(1).dump(), R"({"id":1,"ok":{"services":{},"mapping":{},"alertsSent":{}}})");
}

TEST(SpendCommands, SetValidatesEveryEntry) {
  TempHome home;
  auto services = [](const std::string& slug, Json budget) {
    return Json{{slug, Json{{"monthlyBudgetUsd", std::move(budget)}}}};
  };
  auto mapping = [](Json value) { return Json{{"svc", Json{{"anthropic", std::move(value)}}}}; };
  Json hundred = Json::object(), hundred_one;
  for (int i = 0; i < 100; ++i) hundred["s" + std::to_string(i)] = Json::object();
  hundred_one = hundred;
  hundred_one["s100"] = Json::object();
  struct Case {
    const char* name;
    Json args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"budget 1000000", settings_arg(services("a", 1000000)), nullptr},
      {"budget 1000000.5", settings_arg(services("a", 1000000.5)), "invalid_budget"},
      {"budget null", settings_arg(services("a", nullptr)), nullptr},
      {"budget 0", settings_arg(services("a", 0)), nullptr},
      {"budget negative", settings_arg(services("a", -1)), "invalid_budget"},
      {"one letter", settings_arg(services("a", 1)), nullptr},
      {"digit first with a hyphen", settings_arg(services("1-a", 1)), nullptr},
      {"40 bytes", settings_arg(services(std::string(40, 'a'), 1)), nullptr},
      {"41 bytes", settings_arg(services(std::string(41, 'a'), 1)), "invalid_slug"},
      {"leading hyphen", settings_arg(services("-a", 1)), "invalid_slug"},
      {"capital", settings_arg(services("aB", 1)), "invalid_slug"},
      {"underscore", settings_arg(services("a_b", 1)), "invalid_slug"},
      {"empty slug", settings_arg(services("", 1)), "invalid_slug"},
      {"mapping slug", settings_arg(Json::object(), Json{{"A", Json{{"openai", "p"}}}}), "invalid_slug"},
      {"mapping value", settings_arg(Json::object(), mapping("wrk_01-A")), nullptr},
      {"mapping dot", settings_arg(Json::object(), mapping("a.b")), "invalid_mapping"},
      {"mapping slash", settings_arg(Json::object(), mapping("a/b")), "invalid_mapping"},
      {"mapping space", settings_arg(Json::object(), mapping("a b")), "invalid_mapping"},
      {"mapping non-ASCII", settings_arg(Json::object(), mapping("café")), "invalid_mapping"},
      {"mapping 100 bytes", settings_arg(Json::object(), mapping(std::string(100, 'm'))), nullptr},
      {"mapping 101 bytes", settings_arg(Json::object(), mapping(std::string(101, 'm'))), "invalid_mapping"},
      {"100 services", settings_arg(hundred), nullptr},
      {"101 services", settings_arg(hundred_one), "too_many"},
      {"101 mappings", settings_arg(Json::object(), [&] {
         Json m;
         for (auto& [k, _] : hundred_one.items()) m[k] = Json{{"openai", "p"}};
         return m;
       }()),
       "too_many"},
  };
  // One harness run for the whole table keeps the test quick.
  std::string input;
  for (size_t i = 0; i < std::size(cases); ++i) input += call_line(static_cast<int>(i + 1), "api_cost_settings_set", cases[i].args);
  auto r = zk_test::run_ipc(input);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto a = r.answer(static_cast<int>(i + 1));
    if (c.error) {
      EXPECT_EQ(a.value("err", Json()), c.error) << c.name;
    } else {
      EXPECT_TRUE(a.contains("ok")) << c.name << ": " << a.dump();
    }
  }
}

TEST(SpendCommands, SetKeepsAlertsCleansMappingAndReturnsTheView) {
  TempHome home;
  home.write_data(api_cost::kSettingsFile,
                  R"({"services":{"old":{}},"alertsSent":{"old|2024-03|80":5,"web|2024-03|100":6}})");
  Json mapping = {{"web", {{"anthropic", "w1"}, {"openai", ""}, {"gemini", nullptr}}},
                  {"gone", {{"anthropic", ""}}}};
  auto a = set_once(settings_arg(Json{{"web", {{"monthlyBudgetUsd", 100}, {"notify", false}, {"x", 1}}}}, mapping));
  ASSERT_TRUE(a.contains("ok")) << a.dump();
  EXPECT_EQ(slurp(home.data_dir() / api_cost::kSettingsFile),
            R"({"services":{"web":{"monthlyBudgetUsd":100.0,"notify":false,"autoDisable":false}},)"
            R"("mapping":{"web":{"anthropic":"w1","openai":null,"gemini":null}},)"
            R"("alertsSent":{"old|2024-03|80":5,"web|2024-03|100":6}})");
  const Json& view = a["ok"];
  std::vector<std::string> keys;
  for (auto& [k, _] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"generatedAt", "fetchedAt", "month", "summary", "providers", "services",
                                            "unassigned"}));
  ASSERT_EQ(view["services"].size(), 1u);
  EXPECT_EQ(view["services"][0]["slug"], "web");
  EXPECT_EQ(view["services"][0]["budgetUsd"], 100.0);
  EXPECT_EQ(view["providers"].size(), 3u);
}

TEST(SpendCommands, BadArgumentsAndBadFilesChangeNothing) {
  TempHome home;
  const std::string original = R"({"services":{"a":{}}})";
  home.write_data(api_cost::kSettingsFile, original);
  Json third = settings_arg(Json::object());
  third["settings"]["extra"] = 1;
  Json missing = Json{{"settings", Json{{"services", Json::object()}}}};
  Json wrong = settings_arg(Json{{"a", {{"notify", "yes"}}}});
  std::string input = call_line(1, "api_cost_settings_set", third) + call_line(2, "api_cost_settings_set", missing) +
                      call_line(3, "api_cost_settings_set", wrong);
  auto r = zk_test::run_ipc(input);
  EXPECT_EQ(r.answer(1)["err"],
            "invalid args `settings` for command `api_cost_settings_set`: unknown field `extra`, expected `services` "
            "or `mapping`");
  EXPECT_EQ(r.answer(2)["err"],
            "invalid args `settings` for command `api_cost_settings_set`: missing field `mapping`");
  EXPECT_EQ(r.answer(3)["err"],
            "invalid args `settings` for command `api_cost_settings_set`: invalid type: string \"yes\", expected a "
            "boolean");
  EXPECT_EQ(slurp(home.data_dir() / api_cost::kSettingsFile), original);

  const std::string malformed = R"({"services":{"a":{"notify":1}}})";
  home.write_data(api_cost::kSettingsFile, malformed);
  r = zk_test::run_ipc(call_line(1, "api_cost_settings_set", settings_arg(Json::object())) +
                       call_line(2, "api_cost_settings_get", Json::object()));
  EXPECT_EQ(r.answer(1)["err"], "storage");
  EXPECT_EQ(r.answer(2)["err"], "storage");
  EXPECT_EQ(slurp(home.data_dir() / api_cost::kSettingsFile), malformed);
}

}  // namespace
