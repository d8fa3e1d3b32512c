/*
 * Decides, before Qt starts, whether a window can be opened. It reads the platforms named in
 * QT_QPA_PLATFORM and the DISPLAY and WAYLAND_DISPLAY variables, then tries a real X connection or
 * a connect to the Wayland socket. If the choice names any other platform, the check ends with no
 * problem. When only Wayland answers and no platform was chosen, QT_QPA_PLATFORM is set to
 * wayland.
 */
#include "DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace tandor::gui {

namespace {

std::string Env(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? v : "";
}

// The platform names of QT_QPA_PLATFORM ("xcb", "wayland;xcb",
// "xcb:option"), empty when it is not set.
std::vector<std::string> ChosenPlatforms() {
  std::vector<std::string> out;
  std::stringstream list(Env("QT_QPA_PLATFORM"));
  for (std::string item; std::getline(list, item, ';');) {
    // Drops any ':option' suffix, so "xcb:opt" yields "xcb"; empty items, such as the middle one
    // of "a;;b", are skipped.
    item = item.substr(0, item.find(':'));
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// xcb_connect hands back a connection object that may carry an error, so the error flag decides
// reachability, and the connection is closed either way.
bool XReachable(const std::string& Display) {
  xcb_connection_t* c = xcb_connect(Display.c_str(), nullptr);
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

bool WaylandReachable(const std::string& Display) {
  std::string path = Display;
  // A relative or empty name is looked up in XDG_RUNTIME_DIR, defaulting to wayland-0; for
  // example, wayland-1 with XDG_RUNTIME_DIR=/run/user/1000 gives /run/user/1000/wayland-1.
  if (path.empty() || path[0] != '/') {
    const std::string dir = Env("XDG_RUNTIME_DIR");
    if (dir.empty()) return false;
    path = dir + "/" + (Display.empty() ? "wayland-0" : Display);
  }
  sockaddr_un addr{};
  // The path must leave room for a terminating zero, which the zeroed addr already supplies.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string DisplayProblem() {
  const std::vector<std::string> chosen = ChosenPlatforms();
  // With no explicit choice, both X and Wayland are acceptable.
  bool wantX = chosen.empty(), wantWayland = chosen.empty();
  for (const std::string& p : chosen) {
    if (p == "xcb")
      wantX = true;
    else if (p.starts_with("wayland"))
      wantWayland = true;
    else
      return {};  // offscreen, vnc, eglfs...: Qt needs no display server
  }
  const std::string x = Env("DISPLAY"), wayland = Env("WAYLAND_DISPLAY");
  // Fails when no wanted platform has its variable set, for example QT_QPA_PLATFORM=xcb with only
  // WAYLAND_DISPLAY set.
  if ((!wantX || x.empty()) && (!wantWayland || wayland.empty()))
    return "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set)";
  // X is tried first; when it answers, the environment is left unchanged.
  if (wantX && !x.empty() && XReachable(x)) return {};
  if (wantWayland && !wayland.empty() && WaylandReachable(wayland)) {
    // Only Wayland answers: do not let Qt try the X display first.
    if (chosen.empty()) setenv("QT_QPA_PLATFORM", "wayland", 1);
    return {};
  }
  // Names each wanted display that was set but did not answer, joined by "nor".
  std::string what;
  if (wantX && !x.empty()) what = "the X display \"" + x + "\" (DISPLAY)";
  if (wantWayland && !wayland.empty())
    what += (what.empty() ? "" : " nor ") + std::string("the Wayland display \"") + wayland +
            "\" (WAYLAND_DISPLAY)";
  return "cannot open " + what;
}

}  // namespace tandor::gui
