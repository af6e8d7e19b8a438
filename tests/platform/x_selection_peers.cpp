// Selection peers on a connection of their own, served from one thread each.
#include "platform/x_selection_peers.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tallowby::testing {

struct SelectionPeer::Connection {
  Display* display = nullptr;
  ::Window window = 0;
  Atom clipboard = 0, targets_atom = 0, manager = 0, save_targets = 0, receive = 0;
  bool is_manager = false;
  std::vector<std::pair<Atom, std::optional<std::string>>> offered;

  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }

  Atom atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }

  void take(Atom selection) {
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
  }

  // Waits (briefly, in a test) for the next event of `type` and answers it.
  bool next_of(int type, XEvent& event) {
    for (int i = 0; i < 100; ++i) {
      while (XPending(display) > 0) {
        XNextEvent(display, &event);
        if (event.type == type) return true;
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 50);
    }
    return false;
  }

  std::optional<std::string> read_own(Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success ||
        type == 0) {
      return std::nullopt;
    }
    std::string bytes(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
    XFree(data);
    return bytes;
  }

  // Reads every target listed on the requestor's property from the current CLIPBOARD owner.
  void save_from(const XSelectionRequestEvent& request) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> wanted;
    if (XGetWindowProperty(display, request.requestor, request.property, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      const long* atoms = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) wanted.push_back(static_cast<Atom>(atoms[i]));
      XFree(data);
    }
    offered.clear();
    for (Atom target : wanted) {
      XConvertSelection(display, clipboard, target, receive, window, CurrentTime);
      XEvent reply;
      if (!next_of(SelectionNotify, reply) || reply.xselection.property == 0) continue;
      offered.emplace_back(target, read_own(receive));
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    bool answered = false;
    if (is_manager && request.selection == manager && request.target == save_targets) {
      save_from(request);
      answered = true;
    } else if (request.selection == clipboard && request.target == targets_atom) {
      std::vector<long> list = {static_cast<long>(targets_atom)};
      for (const auto& [a, bytes] : offered) list.push_back(static_cast<long>(a));
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      answered = true;
    } else if (request.selection == clipboard) {
      for (const auto& [a, bytes] : offered) {
        if (a != request.target || !bytes) continue;
        XChangeProperty(display, request.requestor, request.property, a, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()));
        answered = true;
      }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = answered ? request.property : 0;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    if (answered && request.target == save_targets) take(clipboard);
  }
};

SelectionPeer::SelectionPeer() : connection_(std::make_unique<Connection>()) {}

SelectionPeer::~SelectionPeer() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<SelectionPeer> SelectionPeer::start(std::vector<PeerTarget> targets, bool manager) {
  std::unique_ptr<SelectionPeer> peer(new SelectionPeer());
  Connection& c = *peer->connection_;
  c.display = XOpenDisplay(nullptr);
  if (c.display == nullptr) return nullptr;
  c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
  c.clipboard = c.atom("CLIPBOARD");
  c.targets_atom = c.atom("TARGETS");
  c.receive = c.atom("PEER_RECEIVE");
  c.manager = c.atom("CLIPBOARD_MANAGER");
  c.save_targets = c.atom("SAVE_TARGETS");
  c.is_manager = manager;
  for (auto& [name, bytes] : targets) c.offered.emplace_back(c.atom(name), std::move(bytes));
  c.take(manager ? c.manager : c.clipboard);
  peer->thread_ = std::thread([p = peer.get()] { p->run(); });
  return peer;
}

std::unique_ptr<SelectionPeer> SelectionPeer::owner(std::vector<PeerTarget> targets) {
  return start(std::move(targets), false);
}

std::unique_ptr<SelectionPeer> SelectionPeer::clipboard_manager() { return start({}, true); }

void SelectionPeer::run() {
  Connection& c = *connection_;
  while (!stopping_.load()) {
    while (XPending(c.display) > 0) {
      XEvent event;
      XNextEvent(c.display, &event);
      if (event.type != SelectionRequest) continue;
      c.serve(event.xselectionrequest);
      if (event.xselectionrequest.target == c.save_targets && c.is_manager) saves_.fetch_add(1);
    }
    pollfd fd{ConnectionNumber(c.display), POLLIN, 0};
    ::poll(&fd, 1, 50);
  }
}

}  // namespace tallowby::testing
