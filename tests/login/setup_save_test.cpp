// The Remote Admin address that the setup save takes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "gamefiles/admin.h"
#include "server/api.h"
#include "server/api_live.h"
#include "support/support.h"

namespace tvn {
namespace {

TEST(SetupSave, TakesTheRemoteAdminAddressOnlyInTheFormTheParserWritesBack) {
  test::TempDir dir;
  test::EnvGuard appdata{"APPDATA", (dir.path / "appdata").string()};
  std::ofstream(dir.path / "JointOps.exe") << "not a program";
  std::ofstream(dir.path / "game.cfg") << "remote_admin_port = 40000\r\n";
  const std::string refused = "Remote Admin address must be an IP address, for example " + lanIP();
  // Every body has web port 80, so an address that is taken meets the next check and nothing is saved.
  const std::string taken = "Web page port: choose a number between 1024 and 65535 (default 8787).";
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},
      {"10.0.0.5", true},
      {"::1", true},
      {"fd00::5", true},
      {"::ffff:10.0.0.5", true},
#ifdef _WIN32
      {"fe80::1%1", true},    // link-local: Windows names the interface by number
      {"fe80::1%lo", false},  // no such interface there
#else
      {"fe80::1%lo", true},  // link-local, with the name of an interface of this PC
      {"fe80::1%1", false},  // the interface by number
      {std::string("127.0.0.1\0x", 11), false},
      {"127.0.0.1\n", false},
      {"10.0.0.5%eth0\nuser\tpass123\tFF", false},
      {"fd00::5%lo\nuser\tpass123\tFF", false},
      {"fd00::5%x", false},
      {"fe80::1%lo\nuser\tpass123\tFF", false},
#endif
      {"fe80::1%nosuch0", false},    // no such interface
      {" 10.0.0.5", false},
      {"10.0.0.5 ", false},
      {"010.0.0.5", false},
      {"FD00::5", false},
      {"fd00:0::5", false},
      {"localhost", false},
      {"", false},
  };
  for (const Case& c : cases) {
    HttpRequest req;
    req.method = "POST";
    req.target = req.path = "/api/setup/save";
    req.remoteAddr = "127.0.0.1:1";
    req.body = Json{{"dir", dir.path.string()}, {"rat_host", c.host}, {"rat_user", "admin"}, {"web_port", 80}}.dump();
    Result<Json> r = postSetupSave(ApiCall{req, {}});
    EXPECT_EQ(r.err.text, c.ok ? taken : refused) << Json(c.host).dump();
    EXPECT_EQ(httpStatus(r.err.kind), 400) << Json(c.host).dump();
  }
}

}  // namespace
}  // namespace tvn
