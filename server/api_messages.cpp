#include "server/api_messages.h"

#include "chat/messages.h"
#include "gameproc/process.h"
#include "activity/log.h"

namespace tvn {

Result<Json> postMessages(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput("Invalid request");
  Result<std::string> saved = saveMessages(body.value, ChatClock::now());
  if (saved.err) return saved.err;
  logf("ok", "{}", saved.value);
  return Json{{"ok", true}};
}

Result<Json> postChatRights(const ApiCall&) {
  Result<std::string> granted = grantChatRights(joRunning());
  if (granted.err) return granted.err;
  logf("ok", "{}", granted.value);
  return Json{{"ok", true}, {"message", granted.value}};
}

}  // namespace tvn
