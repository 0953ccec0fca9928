#include "server/api_messages.h"

#include "chat/messages.h"
#include "gameproc/process.h"

namespace tvn {

Result<Json> postMessages(const ApiCall& call) {
  Result<Json> body = readBodyObject(call.req);
  if (body.err) return badInput("Invalid request");
  return saveMessages(body.value, ChatClock::now());
}

Result<Json> postChatRights(const ApiCall&) { return grantChatRights(joRunning()); }

}  // namespace tvn
