#pragma once
// The messages view's routes (login): the repeated messages and the chat rights.
#include "core/err.h"
#include "core/json.h"
#include "server/api.h"

namespace tvn {

// POST /api/messages {enabled, interval, messages: [text]}: checks, cleans and saves the repeated
// messages; 400 with the reason for a body that does not decode or breaks a limit.
Result<Json> postMessages(const ApiCall& call);
// POST /api/chatrights, no body: gives the configured Remote Admin user the rights to chat in
// admin.cfg; answers {ok, message}.
Result<Json> postChatRights(const ApiCall& call);

}  // namespace tvn
