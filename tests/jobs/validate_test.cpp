/*
 * Runs the argument checks of the job actions and the tables behind them, without carrying out an
 * action. One test feeds rows of name and arguments to validateAction and compares either the
 * error text or the cleaned arguments that come back. The other holds the action table, the
 * settable keys and the catalogue for the page against each other, looking for entries that have
 * drifted apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/actions.h"

namespace tvn {
namespace {

// With error set, want is ignored; with error empty, want is compared as a whole, so an argument
// that should have been dropped, like junk in the refresh row, fails the row.
struct Case {
  std::string action;
  Json args;
  std::string error;  // empty: accepted
  Json want;          // the checked table when accepted (null: not compared)
};

TEST(ValidateAction, TheWholeTable) {
  // Several rows sit on either side of a limit: KillLimit takes 12345 but not 123456, a weaponset
  // index may be -1 to 999, and 80 letters of label come back as 60. Argument names match in any
  // case (KEY), setting names do not (friendlyfire). A fractional index is cut toward zero: 3.9
  // gives 3 and -0.5 gives 0, which is accepted. The 1e300 rows hold numbers too large for an
  // integer, where a bare cast would be undefined.
  const std::vector<Case> cases = {
      {"refresh", {{"junk", 1}}, "", Json::object()},
      {"cycle", nullptr, "", Json::object()},
      {"start", Json::object(), "", Json::object()},
      {"stop", Json::object(), "", Json::object()},
      {"set", {{"key", "FriendlyFire"}, {"value", "2"}}, "value must be 0 or 1", nullptr},
      {"set", {{"key", "FriendlyFire"}, {"value", " 1 "}}, "", {{"key", "FriendlyFire"}, {"value", "1"}}},
      {"set", {{"key", "KillLimit"}, {"value", "123456"}}, "value must be a whole number", nullptr},
      {"set", {{"key", "KillLimit"}, {"value", "12345"}}, "", {{"key", "KillLimit"}, {"value", "12345"}}},
      {"set", {{"key", "KillLimit"}, {"value", "-1"}}, "value must be a whole number", nullptr},
      {"set", {{"key", "VotePercent"}, {"value", "0.666"}}, "", {{"key", "VotePercent"}, {"value", "0.666"}}},
      {"set", {{"key", "VotePercent"}, {"value", "1000.5"}}, "value must be a number, for example 0.66", nullptr},
      {"set", {{"key", "friendlyfire"}, {"value", "1"}}, "this setting cannot be changed through RAT", nullptr},
      {"set", {{"value", "1"}}, "this setting cannot be changed through RAT", nullptr},
      {"set", {{"KEY", "Tracers"}, {"Value", "0"}}, "", {{"key", "Tracers"}, {"value", "0"}}},
      {"chat", {{"text", " \t "}}, "type a message first", nullptr},
      {"chat", {{"text", " hi\nall "}}, "", {{"text", "hi all"}}},
      {"fill", {{"shuffle", "true"}}, "", {{"shuffle", false}}},
      {"fill", {{"shuffle", true}}, "", {{"shuffle", true}}},
      {"fill", nullptr, "", {{"shuffle", false}}},
      {"weaponset", {{"value", "never"}}, "", {{"index", -1}, {"value", "NEVER"}, {"label", ""}}},
      {"weaponset", {{"index", 1000}, {"value", "NEVER"}}, "invalid weapon setting", nullptr},
      {"weaponset", {{"index", 999}, {"value", "Armory"}, {"label", "M4: \"x\""}}, "",
       {{"index", 999}, {"value", "ARMORY"}, {"label", "M4 x"}}},
      {"weaponset", {{"index", 3}, {"value", "armoury"}}, "invalid weapon setting", nullptr},
      {"weaponset", {{"index", -2}, {"value", "NEVER"}}, "invalid weapon setting", nullptr},
      {"weaponset", {{"index", -1e300}, {"value", "NEVER"}}, "invalid weapon setting", nullptr},
      {"punt", {{"index", 10000}}, "invalid number", nullptr},
      {"punt", Json::object(), "invalid number", nullptr},
      {"punt", {{"index", "3"}}, "invalid number", nullptr},
      {"punt", {{"index", 1e300}}, "invalid number", nullptr},
      {"ban", {{"index", -0.5}, {"label", "x"}}, "", {{"index", 0}, {"label", "x"}}},
      {"punt", {{"index", 3.9}, {"label", "J\xc3\xa9r\xc3\xb4me: <b>[TAG]</b>"}}, "",
       {{"index", 3}, {"label", "Jrme b[TAG]b"}}},
      {"kill", {{"index", 9999}, {"label", std::string(80, 'a')}}, "", {{"index", 9999}, {"label", std::string(60, 'a')}}},
      {"warn", {{"index", 1}, {"label", "Bob"}}, "",
       {{"index", 1}, {"label", "Bob"}, {"text", "this is a warning from the admin."}}},
      {"warn", {{"index", 1}, {"label", "Bob"}, {"text", " stop\tthat "}}, "",
       {{"index", 1}, {"label", "Bob"}, {"text", "stop that"}}},
      {"chatround", Json::object(), "unknown action", nullptr},
      {"format", Json::object(), "unknown action", nullptr},
      {"", Json::object(), "unknown action", nullptr},
  };
  for (const Case& c : cases) {
    auto r = validateAction(c.action, c.args);
    const std::string where = c.action + " " + c.args.dump();
    if (c.error.empty()) {
      // A row refused by mistake ends the test here and the rows after it are not tried; a wrong
      // value or error text is only noted and the loop goes on.
      ASSERT_FALSE(r.err) << where << ": " << r.err.text;
      if (!c.want.is_null()) {
        EXPECT_EQ(r.value, c.want) << where;
      }
    } else {
      EXPECT_EQ(r.err.text, c.error) << where;
    }
  }
}

TEST(ActionTables, LabelsAndSettableKeys) {
  EXPECT_EQ(actionTable().size(), 18u);
  for (const ActionRow& row : actionTable()) {
    // Compares addresses, not contents: of two rows with the same name the lookup could return
    // only one, so a duplicate fails.
    EXPECT_EQ(findAction(row.name), &row);
    EXPECT_TRUE(row.validate && row.run && !row.label.empty()) << row.name;
  }
  EXPECT_EQ(findAction("Punt"), nullptr);  // names match exactly
  EXPECT_EQ(settableKeys.size(), 23u);
  EXPECT_EQ(actionLabel("refresh"), "Refreshing status");
  EXPECT_EQ(actionLabel("nope"), "");
  EXPECT_EQ(settableKeys.at("VotePercent"), "float");
  EXPECT_EQ(settableKeys.at("ChangeTeamDelay"), "int");
  // The page's catalogue: every settable key, and player actions that are all in the table.
  EXPECT_EQ(actionCatalog()["setkeys"].size(), settableKeys.size());
  for (const Json& a : actionCatalog()["player_actions"]) {
    const ActionRow* row = findAction(a["name"].get<std::string>());
    // Stops before row is used below when the catalogue names an action the table does not have.
    ASSERT_NE(row, nullptr) << a.dump();
    // A player action checks the place it was given, as the kick does.
    EXPECT_TRUE(row->fromPage && row->validate == findAction("punt")->validate) << a.dump();
  }
}

}  // namespace
}  // namespace tvn
