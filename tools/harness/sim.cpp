// The simulated game server (jo-sim) as a child process in a game folder of its own.
#include <cstdlib>
#include <system_error>

#include "tools/harness/harness.h"

namespace tvn::harness {

namespace fs = std::filesystem;

fs::path simulatorPath() { return TVN_SIMULATOR; }

SimProcess::SimProcess(const fs::path& folder, const SimFolder& setup) : dir(folder) {
  port = freePort();
  const fs::path portFile = dir / "port.txt";
  std::error_code ec;
  fs::remove(portFile, ec);  // a file left by an earlier run must not be taken for this one's
  startErr = putFile(dir / "game.cfg", "remote_admin_port = " + std::to_string(port) + "\r\n" + setup.gameCfg);
  if (!startErr) startErr = putFile(dir / "admin.cfg", setup.adminCfg);
  for (const auto& map : setup.maps) {
    if (!startErr) startErr = putFile(dir / map, "map\n");
  }
  if (startErr) return;

  Launch launch;
  launch.workDir = dir;
  if (setup.asGame) {
    const fs::path exe = dir / "JointOps.exe";
    fs::remove(exe, ec);
    fs::create_symlink(simulatorPath(), exe, ec);
    if (ec) {
      startErr = systemError("could not link " + exe.string() + " to the simulator", ec);
      return;
    }
    launch.args = {exe.string(), "/w", "/serveonly"};  // the game folder is the working folder
  } else {
    launch.args = {simulatorPath().string(), "--dir", dir.string()};
  }
  launch.args.insert(launch.args.end(), {"--port-file", portFile.string()});
  launch.args.insert(launch.args.end(), setup.args.begin(), setup.args.end());
  startErr = child.start(std::move(launch));
}

bool SimProcess::waitListening(std::chrono::milliseconds timeout) {
  if (startErr) return false;
  // The simulator writes the port file before it prints this line: with the line, the file is whole.
  if (!child.waitOutput("jo-sim listening on ", timeout)) return false;
  const int bound = std::atoi(fileText(dir / "port.txt").c_str());
  if (bound <= 0) return false;
  port = bound;
  return true;
}

std::string SimProcess::output() {
  std::string text = child.out() + child.err();
  if (startErr) text += "the simulator did not start: " + startErr.text + "\n";
  return text;
}

}  // namespace tvn::harness
