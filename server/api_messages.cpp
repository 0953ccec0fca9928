/*
 * Hands two chat-related POST requests to the modules that do the work and passes their errors on
 * unchanged.
 */
#include "server/api_messages.h"

#include "chat/messages.h"
#include "gameproc/process.h"

namespace tvn {

Result<Json> postMessages(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  // An unreadable body gets this fixed text; errors from decoding or saving keep their own.
  if (body.err) return badInput("Invalid request");
  Result<MessagesChange> change = decodeMessagesChange(body.value);
  if (change.err) return change.err;
  Result<std::string> saved = saveMessages(std::move(change.value), ChatClock::now());
  if (saved.err) return saved.err;
  return Json{{"ok", true}};
}

Result<Json> postChatRights(const ApiCall&) {
  Result<std::string> granted = grantChatRights(joRunning());
  if (granted.err) return granted.err;
  return Json{{"ok", true}, {"message", granted.value}};
}

}  // namespace tvn
