// Selection peers on a connection of their own, served from one thread each.
#include "platform/x_selection_peers.h"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "common/bounded_wait.h"
#include "platform/linux/x_display.h"

namespace tallowby::testing {

namespace {

// Right after a case that floods the server with INCR pieces, the server refuses a new
// connection for a moment (EAGAIN or ECONNRESET from connect): the server's hiccup, not a fault of
// the code under test, whose own connections are open by then.
Display* open_peer_display() {
  Display* display = nullptr;
  // Retries every 50 ms for up to 5 s; if no attempt succeeds, display stays nullptr and callers
  // give up.
  eventually([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, std::chrono::seconds(5),
             std::chrono::milliseconds(50));
  return display;
}

}  // namespace

// One X connection and a 1x1 window acting as CLIPBOARD owner, clipboard manager or requestor.
// After start, only the peer's thread uses it.
struct SelectionPeer::Connection {
  struct Offer {
    Atom target;
    std::optional<std::string> bytes;
    PeerAnswer answer;
    // How many times the target appears in the TARGETS answer: with listed 2 the atom is listed
    // twice.
    int listed = 1;
  };
  // An endless transfer: the requestor's window and property it sends pieces to.
  struct Endless {
    ::Window requestor;
    Atom property, type;
  };

  Display* display = nullptr;
  ::Window window = 0;
  // Interned once in start; request_multiple interns its own.
  Atom clipboard = 0, targets_atom = 0, manager = 0, save_targets = 0, receive = 0, incr = 0;
  bool is_manager = false;
  bool hold_targets = false;
  std::vector<Offer> offered;
  std::vector<Endless> endless;
  // Point into the owning SelectionPeer's atomics, so a test can read the counts and set the
  // release flag from its own thread.
  std::atomic<int>* pieces = nullptr;
  std::atomic<int>* unanswered = nullptr;
  std::atomic<bool>* released = nullptr;
  // Requests kept without a reply until released; run serves them again once released_ is set.
  std::vector<XSelectionRequestEvent> held;

  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }

  Atom atom(const std::string& name) const { return XInternAtom(display, name.c_str(), False); }

  void take(Atom selection) {
    // XSync so ownership is in force at the server before take returns.
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
  }

  // Waits (briefly, in a test) for the next event of `type` and answers it.
  bool next_of(int type, XEvent& event) {
    // About 100 rounds of a 50 ms poll, roughly 5 s in all. Events of other types read meanwhile
    // are dropped.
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
    // The property is deleted as it is read; type 0 means it did not exist.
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
      // Xlib hands format-32 data back as an array of long, whatever the size of long.
      const long* atoms = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) wanted.push_back(static_cast<Atom>(atoms[i]));
      XFree(data);
    }
    // The saved targets replace what was offered, so afterwards this manager serves the copied
    // contents. Conversions run one at a time, and a target that is refused or times out is left
    // out.
    offered.clear();
    for (Atom target : wanted) {
      XConvertSelection(display, clipboard, target, receive, window, CurrentTime);
      XEvent reply;
      if (!next_of(SelectionNotify, reply) || reply.xselection.property == 0) continue;
      offered.push_back({target, read_own(receive), PeerAnswer::now});
    }
  }

  // The requestor took a piece of an endless transfer: here is the next.
  void next_piece(const XPropertyEvent& event) {
    // In an INCR transfer the requestor deletes the property to ask for the next piece. Each
    // deletion gets another 64 KiB piece of 'z', so the transfer never ends.
    if (event.state != PropertyDelete) return;
    std::erase_if(endless, [&](const Endless& e) {
      if (e.requestor != event.window || e.property != event.atom) return false;
      // A reader that gives up may destroy its window; the transfer ends with it.
      platform::linux_os::ErrorTrap trap(display);
      const std::string piece(64 * 1024, 'z');
      XChangeProperty(display, e.requestor, e.property, e.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
      pieces->fetch_add(1);
      // A failed write (window gone) removes the transfer from the list.
      return trap.failed();
    });
  }

  void serve(const XSelectionRequestEvent& request) {
    bool answered = false;
    if (is_manager && request.selection == manager && request.target == save_targets) {
      save_from(request);
      answered = true;
    } else if (request.selection == clipboard && request.target == targets_atom) {
      // With hold_targets, TARGETS requests get no reply until released, and each held one is
      // counted as unanswered.
      if (hold_targets && !released->load()) {
        held.push_back(request);
        unanswered->fetch_add(1);
        return;
      }
      // TARGETS lists itself first, then each offer repeated by its count. Offers text (listed 1)
      // and png (listed 2) give [TARGETS, text, png, png].
      std::vector<long> list = {static_cast<long>(targets_atom)};
      for (const Offer& o : offered)
        list.insert(list.end(), static_cast<std::size_t>(o.listed), static_cast<long>(o.target));
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      answered = true;
    } else if (request.selection == clipboard) {
      for (const Offer& o : offered) {
        if (o.target != request.target) continue;
        // never: no reply at all. held: queued and replayed by run after release. Both leave serve
        // without sending SelectionNotify and count in unanswered.
        if (o.answer == PeerAnswer::never || (o.answer == PeerAnswer::held && !released->load())) {
          if (o.answer == PeerAnswer::held) held.push_back(request);
          unanswered->fetch_add(1);
          return;
        }
        if (o.answer == PeerAnswer::endless) {
          // Watching the requestor's properties lets next_piece see each deletion. The INCR
          // announcement carries a claimed size of 1 MiB.
          XSelectInput(display, request.requestor, PropertyChangeMask);
          const long size = 1 << 20;
          XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          endless.push_back({request.requestor, request.property, o.target});
          answered = true;
          continue;
        }
        // An offer without bytes answers nothing, so the request is refused unless another offer
        // for the same target answered.
        if (!o.bytes) continue;
        XChangeProperty(display, request.requestor, request.property, o.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.bytes->data()), static_cast<int>(o.bytes->size()));
        answered = true;
      }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    // A property of 0 in SelectionNotify tells the requestor the conversion was refused.
    reply.xselection.property = answered ? request.property : 0;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    // After saving, the manager takes CLIPBOARD, so later readers get the saved copy from it.
    if (answered && request.target == save_targets) take(clipboard);
  }
};

// Private: peers come only from start, which fills the connection before its thread runs.
SelectionPeer::SelectionPeer() : connection_(std::make_unique<Connection>()) {}

SelectionPeer::~SelectionPeer() {
  // run checks stopping_ between polls of at most 50 ms, so the join waits about that long.
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

// Everything in Connection is set before the thread starts, and the thread is the last step. A
// display that cannot be opened yields nullptr.
std::unique_ptr<SelectionPeer> SelectionPeer::start(std::vector<PeerTarget> targets, bool manager, bool hold_targets) {
  std::unique_ptr<SelectionPeer> peer(new SelectionPeer());
  Connection& c = *peer->connection_;
  c.display = open_peer_display();
  if (c.display == nullptr) return nullptr;
  c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
  c.clipboard = c.atom("CLIPBOARD");
  c.targets_atom = c.atom("TARGETS");
  c.receive = c.atom("PEER_RECEIVE");
  c.manager = c.atom("CLIPBOARD_MANAGER");
  c.save_targets = c.atom("SAVE_TARGETS");
  c.incr = c.atom("INCR");
  c.is_manager = manager;
  c.hold_targets = hold_targets;
  c.pieces = &peer->pieces_;
  c.unanswered = &peer->unanswered_;
  c.released = &peer->released_;
  for (auto& t : targets) c.offered.push_back({c.atom(t.name), std::move(t.bytes), t.answer, t.listed});
  // An owner takes CLIPBOARD; a manager takes CLIPBOARD_MANAGER and waits for SAVE_TARGETS.
  c.take(manager ? c.manager : c.clipboard);
  // The destructor joins this thread before the peer's members go, so p stays valid for as long as
  // run runs.
  peer->thread_ = std::thread([p = peer.get()] { p->run(); });
  return peer;
}

std::unique_ptr<SelectionPeer> SelectionPeer::owner(std::vector<PeerTarget> targets, bool hold_targets) {
  return start(std::move(targets), false, hold_targets);
}

std::unique_ptr<SelectionPeer> SelectionPeer::clipboard_manager() { return start({}, true); }

// Acts as a requestor on the calling thread with a connection of its own. It asks the CLIPBOARD
// owner for several targets in one MULTIPLE conversion. The result has one entry per target,
// nullopt where the owner refused.
std::optional<std::vector<std::optional<std::string>>> SelectionPeer::request_multiple(
    const std::vector<std::string>& targets) {
  Connection c;
  c.display = open_peer_display();
  if (c.display == nullptr) return std::nullopt;
  c.window = XCreateSimpleWindow(c.display, DefaultRootWindow(c.display), 0, 0, 1, 1, 0, 0, 0);
  const Atom pairs_property = c.atom("PEER_MULTIPLE");
  std::vector<long> pairs;
  // Pairs of target and property. For {"UTF8_STRING", "image/png"} this gives [UTF8_STRING,
  // PEER_MULTIPLE_0, image/png, PEER_MULTIPLE_1].
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(static_cast<long>(c.atom(targets[i])));
    pairs.push_back(static_cast<long>(c.atom("PEER_MULTIPLE_" + std::to_string(i))));
  }
  XChangeProperty(c.display, c.window, pairs_property, c.atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  XConvertSelection(c.display, c.atom("CLIPBOARD"), c.atom("MULTIPLE"), pairs_property, c.window, CurrentTime);
  XFlush(c.display);
  XEvent reply;
  // No reply within about 5 s, or a refusal of the whole request, gives nullopt.
  if (!c.next_of(SelectionNotify, reply) || reply.xselection.property == 0) return std::nullopt;

  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The owner must give back exactly as many atoms as were sent; anything else gives nullopt. The
  // pair list is deleted as it is read.
  if (XGetWindowProperty(c.display, c.window, pairs_property, 0, 1024, True, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr || format != 32 || count != pairs.size()) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  std::vector<long> answered(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
  XFree(data);
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // A target the owner set to 0 in the pair list counts as refused.
    if (answered[2 * i] == 0) {
      out.emplace_back(std::nullopt);
      continue;
    }
    out.push_back(c.read_own(static_cast<Atom>(answered[2 * i + 1])));
  }
  return out;
}

// Each round replays held requests once released, then handles every pending event, then polls for
// at most 50 ms.
void SelectionPeer::run() {
  Connection& c = *connection_;
  while (!stopping_.load()) {
    if (released_.load() && !c.held.empty()) {
      for (const auto& request : c.held) c.serve(request);
      c.held.clear();
    }
    while (XPending(c.display) > 0) {
      XEvent event;
      XNextEvent(c.display, &event);
      // Property deletions drive the endless INCR transfers.
      if (event.type == PropertyNotify) c.next_piece(event.xproperty);
      if (event.type != SelectionRequest) continue;
      c.serve(event.xselectionrequest);
      // saves_ counts the SAVE_TARGETS requests this peer served as manager.
      if (event.xselectionrequest.target == c.save_targets && c.is_manager) saves_.fetch_add(1);
    }
    pollfd fd{ConnectionNumber(c.display), POLLIN, 0};
    ::poll(&fd, 1, 50);
  }
}

}  // namespace tallowby::testing
