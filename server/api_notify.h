#pragma once
// The notification routes (login). The webhook address never leaves the program: answers carry
// only its masked form.
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// GET /api/notify: {"address": the masked address or "", "events": [names], "trigger": text}.
Result<Json> getNotify(const ApiCall& call);
// POST /api/notify {address?, events, trigger}: an absent address keeps the saved one, "" clears
// it, any other text must be an https:// address ("The webhook address must start with
// https://."); events are names of notify's events (each once; another name is "Invalid
// request"); the trigger is trimmed and at most 40 characters. Saves and answers as GET.
Result<Json> postNotify(const ApiCall& call);
// POST /api/notify/test, no body: sends the test message now through the sender and waits up to
// 15 s: {"ok": true}, or the failure ("The service answered 404.", "No answer from the
// service.", 400 "Set a webhook address first."). Never echoes the address.
Result<Json> postNotifyTest(const ApiCall& call);

}  // namespace tvn
