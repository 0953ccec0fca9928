/*
 * Reads, changes and tests the notification settings. Reading and changing both answer through
 * notifyView, so the webhook address goes out only in masked form. A change is checked as a whole
 * before updateConf runs, so a body refused by those checks leaves the settings as they were.
 */
#include "server/api_notify.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/text.h"
#include "notify/notify.h"

namespace tvn {

namespace {

constexpr size_t triggerLimit = 40;  // characters of the trigger word

Json notifyView(const Config& c) {
  return Json{{"address", maskWebhookAddress(c.NotifyURL)},
              {"events", c.NotifyEvents ? Json(*c.NotifyEvents) : Json::array()},
              {"trigger", c.NotifyTrigger}};
}

}  // namespace

Result<Json> getNotify(const ApiCall&) { return notifyView(*confView()); }

Result<Json> postNotify(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput("Invalid request");
  // Stays empty for an absent or null address, and the update then leaves the saved one alone.
  std::optional<std::string> address;
  if (const Json* a = memberFold(body.value, "address"); a && !a->is_null()) {
    std::string text;
    if (!readText(body.value, "address", text)) return badInput("Invalid request");
    address = std::string(trimSpace(text));
  }
  std::optional<std::vector<std::string>> events;
  std::string trigger;
  // The memberFold checks make both members required, even where the readers accept a missing one.
  if (!readTextList(body.value, "events", events) || !readText(body.value, "trigger", trigger) ||
      !memberFold(body.value, "events") || !memberFold(body.value, "trigger")) {
    return badInput("Invalid request");
  }
  std::vector<std::string> chosen;
  for (const std::string& name : events.value_or(std::vector<std::string>{})) {
    if (!isNotifyEventName(name)) return badInput("Invalid request");
    // Drops repeats and keeps first-seen order: a, b, a becomes a, b.
    if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) chosen.push_back(name);
  }
  trigger = std::string(trimSpace(trigger));
  // Counts code points after trimming, so 40 two-byte letters pass.
  if (codePointCount(trigger) > triggerLimit) return badInput("The trigger word may have at most 40 characters.");
  if (Err e = updateConf([&](Config& c) {
        if (address) c.NotifyURL = *address;
        c.NotifyEvents = chosen;
        c.NotifyTrigger = trigger;
      })) {
    return e;
  }
  return notifyView(*confView());
}

Result<Json> postNotifyTest(const ApiCall&) {
  if (Err e = sendTestNotification(notifier(), notifyTestWait)) return e;
  return Json{{"ok", true}};
}

}  // namespace tvn
