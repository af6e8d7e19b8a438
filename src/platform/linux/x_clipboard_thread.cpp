// The clipboard thread: follows, reads and serves the CLIPBOARD selection on its own connection.
#include "platform/linux/x_clipboard_thread.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/clipboard_keeper.h"
#include "platform/linux/system_random.h"
#include "platform/linux/x_display.h"

namespace tallowby::platform::linux_os {

using support::fail;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTooLarge = kClipboardContentTooLarge;
constexpr std::string_view kTooManyTargets = "the clipboard owner lists too many formats";
constexpr std::string_view kTooSlow = "the clipboard owner did not finish in time";

// How long an owner may take to answer one step of a conversion (the request, or one INCR piece).
constexpr auto kAnswerWait = std::chrono::seconds(3);
// The owner of the content found at start is asked for its TARGETS and TIMESTAMP within this.
constexpr auto kProbeWait = std::chrono::milliseconds(500);
// An incoming INCR transfer we stop reading is still taken to its end, for at most this long, so
// the owner is free for the next reader; one that goes on past it loses its requestor window.
constexpr auto kDrainWait = std::chrono::seconds(2);
// An outgoing INCR transfer whose requestor stops taking pieces is dropped after this long.
constexpr auto kTransferIdle = std::chrono::seconds(10);
// Data above this size is handed over in INCR pieces of this size.
constexpr std::size_t kIncrPiece = 256 * 1024;
// The property on our window that receives conversions, and the one used to learn the server time.
constexpr std::string_view kReceiveProperty = "TALLOWBY_SELECTION";
constexpr std::string_view kTimeProperty = "TALLOWBY_TIMESTAMP";
// How long a clipboard manager may take to save our content when the program ends, and a keeper
// process to take the selection over.
constexpr auto kManagerWait = std::chrono::seconds(2);
constexpr auto kKeeperWait = std::chrono::seconds(2);
// A call from another thread waits at most this long for the thread: a write or a look at the
// owner (which the main thread makes) about a second, then fails; a read bounds its own waits, so
// this only guards against a thread that has stopped answering.
constexpr auto kUrgentCallWait = std::chrono::seconds(1);
constexpr auto kCallWait = kReadMaxTime + kDrainWait + kAnswerWait + std::chrono::seconds(2);
// An owner's TARGETS list is read only up to this many atoms; the names of at most kMaxTargets
// distinct ones are asked for in one request, and a name longer than kMaxTargetName is no format
// we read or keep.
constexpr std::size_t kMaxListedTargets = 4096;
constexpr std::size_t kMaxTargets = kBackupMaxFormats;
constexpr std::size_t kMaxTargetName = 256;
// Atom names never change while the server runs; this many are remembered.
constexpr std::size_t kAtomNameCacheSize = 4096;
// The property by which a keeper knows the window it takes the selection from is still ours.
constexpr std::string_view kHandoverProperty = "_TALLOWBY_CLIPBOARD_HANDOVER";
// The property by which the program, started again, knows that a keeper serves its last copy.
constexpr std::string_view kKeptProperty = "_TALLOWBY_KEPT_CONTENT";
constexpr std::string_view kKeptValue = "1";

// Unguessable enough that no other client's window carries it by chance.
std::string handover_token() { return random_hex_token(); }

struct Transfer {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  int item_bits = 8;
  std::string data;
  std::size_t offset = 0;
  Clock::time_point last_progress;
};

// One target we offer, with the type and item size it is handed over in.
struct Offer {
  Atom target = None;
  Atom type = None;
  int item_bits = 8;
  std::string bytes;
};

// A property's value in the units XChangeProperty takes for its item size (longs for 32 bits,
// shorts for 16), with the count of items.
struct PropertyItems {
  std::vector<long> longs;
  std::vector<short> shorts;
  const unsigned char* data = nullptr;
  int count = 0;
};

PropertyItems property_items(std::string_view bytes, int item_bits) {
  PropertyItems out;
  if (item_bits == 32) {
    out.longs.resize(bytes.size() / 4);
    for (std::size_t i = 0; i < out.longs.size(); ++i) {
      std::uint32_t v = 0;
      std::memcpy(&v, bytes.data() + i * 4, 4);
      out.longs[i] = static_cast<long>(v);
    }
    out.data = reinterpret_cast<const unsigned char*>(out.longs.data());
    out.count = static_cast<int>(out.longs.size());
  } else if (item_bits == 16) {
    out.shorts.resize(bytes.size() / 2);
    if (!out.shorts.empty()) std::memcpy(out.shorts.data(), bytes.data(), out.shorts.size() * 2);
    out.data = reinterpret_cast<const unsigned char*>(out.shorts.data());
    out.count = static_cast<int>(out.shorts.size());
  } else {
    out.data = reinterpret_cast<const unsigned char*>(bytes.data());
    out.count = static_cast<int>(bytes.size());
  }
  return out;
}

void change_property(Display* d, Window w, Atom property, Atom type, int item_bits, std::string_view bytes) {
  const PropertyItems items = property_items(bytes, item_bits);
  XChangeProperty(d, w, property, type, item_bits, PropModeReplace, items.data, items.count);
}

}  // namespace

struct XClipboardThread::State {
  DisplayPtr display;
  Window window = None;    // owns the selection while it is ours
  Window receiver = None;  // receives conversions; replaced when an owner will not stop sending
  int xfixes_event_base = 0;
  Atom clipboard = None, targets = None, timestamp = None, multiple = None, incr = None;
  Atom clipboard_manager = None, save_targets = None;
  Atom receive = None, time_property = None;
  std::size_t incr_piece = kIncrPiece;
  Atom atom_pair = None;

  std::atomic<std::uint32_t> sequence{0};
  // Told of every new sequence, for wait_for_change.
  std::mutex change_mutex;
  std::condition_variable changed;
  // Names of atoms seen in TARGETS lists; an over-long name is kept as nullopt.
  std::unordered_map<Atom, std::optional<std::string>> atom_names;
  // Requests for the data of a content we own that were answered (not TARGETS and the like).
  std::atomic<std::uint64_t> served_reads{0};
  int wake_fd = -1;
  std::mutex jobs_mutex;
  std::deque<std::function<void()>> jobs;
  std::deque<std::function<void()>> urgent_jobs;  // writes: see pump
  int depth = 0;    // pumps running, one inside the other
  int reading = 0;  // reads running (a write inside one is not a read)
  std::deque<XEvent> deferred;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // What we offer while we own the selection.
  bool owning = false;
  Time owned_since = CurrentTime;
  std::vector<Offer> offered;
  std::vector<Transfer> transfers;

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  Display* d() const { return display.get(); }

  // --- the loop ---

  void run() {
    ErrorTrap trap(d());  // for the life of the thread: a vanished requestor must not end the process
    while (!stopping.load()) {
      run_jobs();
      pump(nullptr, Clock::now() + std::chrono::seconds(1));
      expire_transfers();
    }
  }

  // Urgent jobs first; `urgent_only` leaves the others queued.
  void run_jobs(bool urgent_only = false) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobs_mutex);
        auto& queue = !urgent_jobs.empty() || urgent_only ? urgent_jobs : jobs;
        if (queue.empty()) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }

  // Conversions received on `receiver`: while a write runs inside a read's wait, they are kept
  // for the read instead of being handled (and lost) by the write's own wait.
  bool for_receiver(const XEvent& e) const {
    return (e.type == SelectionNotify && e.xselection.requestor == receiver) ||
           (e.type == PropertyNotify && e.xproperty.window == receiver);
  }

  // Handles events until `wanted` matches one (returned) or the deadline passes (nullopt), or,
  // with no `wanted`, until a job is queued or the deadline passes. While a read waits on its
  // owner, writes queued meanwhile run at once: a write from the main thread must not wait for an
  // owner that is slow to answer someone else.
  std::optional<XEvent> pump(const std::function<bool(const XEvent&)>* wanted, Clock::time_point deadline) {
    ++depth;
    struct Leave {
      int& depth;
      ~Leave() { --depth; }
    } leave{depth};
    for (;;) {
      if (wanted != nullptr) {
        auto kept = std::find_if(deferred.begin(), deferred.end(), [&](const XEvent& e) { return (*wanted)(e); });
        if (kept != deferred.end()) {
          const XEvent event = *kept;
          deferred.erase(kept);
          return event;
        }
      }
      while (XPending(d()) > 0) {
        XEvent event;
        XNextEvent(d(), &event);
        if (wanted != nullptr && (*wanted)(event)) return event;
        if (depth > 1 && for_receiver(event)) {
          deferred.push_back(event);
        } else {
          handle(event);
        }
      }
      const auto now = Clock::now();
      if (now >= deadline || stopping.load()) return std::nullopt;
      pollfd fds[2] = {{ConnectionNumber(d()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int wait_ms =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
      ::poll(fds, 2, wait_ms);
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
        if (wanted == nullptr) return std::nullopt;
        // Queued jobs are run by the loop once this one is done; writes run now.
        if (reading > 0 && depth == 1) run_jobs(true);
      }
    }
  }

  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted, Clock::time_point deadline) {
    return pump(&wanted, deadline);
  }

  void handle(const XEvent& event) {
    if (event.type == xfixes_event_base + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection == clipboard) set_sequence(nonzero(notify.selection_timestamp));
      return;
    }
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard) {
          owning = false;
          offered.clear();
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  // --- serving other clients ---

  void serve(const XSelectionRequestEvent& request) {
    ErrorTrap trap(d());  // the requestor may be gone by now
    // Clients older than the conventions leave the property None and mean the target.
    const Atom property = request.property == None ? request.target : request.property;
    const bool ours = owning && request.selection == clipboard &&
                      (request.time == CurrentTime || owned_since == CurrentTime || request.time >= owned_since);
    bool answered = false;
    if (ours && request.target == multiple) {
      answered = request.property != None && answer_multiple(request.requestor, request.property);
    } else if (ours) {
      answered = answer(request.requestor, request.target, property);
    }

    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d();
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = answered ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(d(), request.requestor, False, NoEventMask, &reply);
    XFlush(d());
  }

  std::vector<Atom> listed_targets() const {
    std::vector<Atom> list = {targets, timestamp, multiple};
    for (const Offer& o : offered) list.push_back(o.target);
    return list;
  }

  bool answer(Window requestor, Atom target, Atom property) {
    if (target == targets) {
      std::vector<long> list;
      for (Atom a : listed_targets()) list.push_back(static_cast<long>(a));
      XChangeProperty(d(), requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      return true;
    }
    if (target == timestamp) {
      const long value = static_cast<long>(owned_since);
      XChangeProperty(d(), requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
      return true;
    }
    auto it = std::find_if(offered.begin(), offered.end(), [&](const Offer& o) { return o.target == target; });
    if (it == offered.end()) return false;  // every target we do not hold
    if (requestor != receiver && requestor != window) served_reads.fetch_add(1);
    if (it->bytes.size() > incr_piece) {
      XSelectInput(d(), requestor, PropertyChangeMask);
      const long size = static_cast<long>(it->bytes.size());
      XChangeProperty(d(), requestor, property, incr, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      std::erase_if(transfers, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
      transfers.push_back({requestor, property, it->type, it->item_bits, it->bytes, 0, Clock::now()});
      return true;
    }
    change_property(d(), requestor, property, it->type, it->item_bits, it->bytes);
    return true;
  }

  // MULTIPLE: the requestor's property lists (target, property) pairs; each is answered on its
  // own property, and the target of a pair we cannot answer is replaced by None.
  bool answer_multiple(Window requestor, Atom property) {
    auto pairs = read_property(d(), requestor, property);
    if (!pairs || pairs->format != 32) return false;
    std::vector<std::uint32_t> words = pairs->words();
    if (words.size() % 2 != 0) return false;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
      const Atom target = words[i];
      const Atom target_property = words[i + 1];
      const bool done = target != multiple && target_property != None && answer(requestor, target, target_property);
      if (!done) words[i] = None;
    }
    std::string bytes(words.size() * 4, '\0');
    if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    change_property(d(), requestor, property, atom_pair, 32, bytes);
    return true;
  }

  // The requestor took the last piece (deleted the property): hand over the next, and after the
  // last one an empty piece that ends the transfer.
  void continue_transfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers.end()) return;
    const std::size_t n = std::min(incr_piece, it->data.size() - it->offset);
    change_property(d(), requestor, property, it->type, it->item_bits, std::string_view(it->data).substr(it->offset, n));
    XFlush(d());
    it->offset += n;
    it->last_progress = Clock::now();
    if (n == 0) finish_transfer(it);
  }

  void finish_transfer(std::vector<Transfer>::iterator it) {
    const Window requestor = it->requestor;
    transfers.erase(it);
    const bool more = std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!more) XSelectInput(d(), requestor, NoEventMask);
  }

  void expire_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
      if (now - it->last_progress > kTransferIdle) {
        finish_transfer(it);
        it = transfers.begin();
      } else {
        ++it;
      }
    }
  }

  // --- reading ---

  // True while the selection is still ours; a loss whose notice is still on its way counts.
  bool still_owning() {
    if (owning && XGetSelectionOwner(d(), clipboard) != window) {
      owning = false;
      offered.clear();
    }
    return owning;
  }

  Window make_receiver() {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    return XCreateWindow(d(), DefaultRootWindow(d()), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWEventMask, &attrs);
  }

  std::optional<XEvent> wait_for_piece(Clock::time_point deadline) {
    const std::function<bool(const XEvent&)> new_piece = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == receiver && e.xproperty.atom == receive &&
             e.xproperty.state == PropertyNewValue;
    };
    XFlush(d());
    return wait_for(new_piece, std::min(deadline, Clock::now() + kAnswerWait));
  }

  // We stop reading an INCR transfer midway. Its owner waits for each piece to be taken before
  // it serves anyone else, so the pieces are still taken (and dropped) until the empty one that
  // ends it; an owner that goes on past the drain wait loses the window it was sending to.
  void abandon_incr() {
    const auto deadline = Clock::now() + kDrainWait;
    for (;;) {
      auto size = property_size(d(), receiver, receive);
      if (size && *size == 0) break;  // the end, already there
      // Pieces that keep coming are no reason to go on past the wait.
      if (Clock::now() >= deadline) {
        XDestroyWindow(d(), receiver);
        receiver = make_receiver();
        XFlush(d());
        return;
      }
      XDeleteProperty(d(), receiver, receive);
      if (!wait_for_piece(deadline) && Clock::now() < deadline) break;  // the owner went quiet
    }
    XDeleteProperty(d(), receiver, receive);
    XFlush(d());
  }

  // The selection as `target`, refused once it would take more than `limit` bytes or longer than
  // kReadMaxTime: the size is checked before each piece is read, so nothing larger is ever held.
  support::Result<SelectionData> convert(Atom target, std::size_t limit, Clock::duration budget = kReadMaxTime) {
    ++reading;
    struct Leave {
      int& reading;
      ~Leave() { --reading; }
    } leave{reading};
    // What an earlier read left behind is no answer to this one.
    deferred.clear();
    if (still_owning()) {
      auto it = std::find_if(offered.begin(), offered.end(), [&](const Offer& o) { return o.target == target; });
      if (it == offered.end()) return fail("the clipboard holds no such format");
      if (it->bytes.size() > limit) return fail(std::string(kTooLarge));
      return SelectionData{atom_name(d(), it->type), it->item_bits, it->bytes};
    }
    if (XGetSelectionOwner(d(), clipboard) == None) return fail("the clipboard is empty");
    const auto deadline = Clock::now() + budget;
    XDeleteProperty(d(), receiver, receive);
    XConvertSelection(d(), clipboard, target, receive, receiver, CurrentTime);
    XFlush(d());
    const std::function<bool(const XEvent&)> notified = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == receiver && e.xselection.selection == clipboard &&
             e.xselection.target == target;
    };
    auto reply = wait_for(notified, std::min(deadline, Clock::now() + kAnswerWait));
    if (!reply) return fail(std::string(kClipboardHeldByAnother));
    if (reply->xselection.property == None) return fail("the clipboard owner refused the format");
    auto size = property_size(d(), receiver, receive);
    if (!size) return fail("the clipboard owner gave no data");
    if (*size > limit) {
      XDeleteProperty(d(), receiver, receive);
      return fail(std::string(kTooLarge));
    }
    auto first = read_property(d(), receiver, receive, true);
    if (!first) return fail("the clipboard owner gave no data");
    if (first->type != incr) return SelectionData{atom_name(d(), first->type), first->format, std::move(first->bytes)};
    // The INCR announcement is a lower bound of the whole size.
    const auto announced = first->words();
    if (!announced.empty() && announced[0] > limit) {
      abandon_incr();
      return fail(std::string(kTooLarge));
    }
    return receive_incr(limit, deadline);
  }

  support::Result<SelectionData> receive_incr(std::size_t limit, Clock::time_point deadline) {
    SelectionData data;
    for (;;) {
      if (Clock::now() >= deadline || !wait_for_piece(deadline)) {
        if (Clock::now() < deadline) return fail("the clipboard owner stopped sending data");
        abandon_incr();
        return fail(std::string(kTooSlow));
      }
      auto size = property_size(d(), receiver, receive);
      if (!size) return fail("the clipboard owner gave no data");
      if (*size > limit - data.bytes.size()) {
        abandon_incr();
        return fail(std::string(kTooLarge));
      }
      auto piece = read_property(d(), receiver, receive, true);
      if (!piece) return fail("the clipboard owner gave no data");
      if (piece->bytes.empty()) return data;
      if (data.type.empty()) {
        data.type = atom_name(d(), piece->type);
        data.item_bits = piece->format;
      }
      data.bytes += piece->bytes;
    }
  }

  // The owner's TARGETS: a list of 32-bit atoms, whatever else an owner may hand back; each atom
  // once, in the owner's order, at most kMaxTargets of them. A list of more than
  // kMaxListedTargets atoms is refused unread.
  support::Result<std::vector<Atom>> target_atoms(Clock::duration budget = kReadMaxTime) {
    if (still_owning()) return listed_targets();
    auto list = convert(targets, kMaxListedTargets * 4, budget);
    if (!list && list.error() == kTooLarge) return fail(std::string(kTooManyTargets));
    if (!list) return fail(list.error());
    if (list->item_bits != 32) return fail("the clipboard owner gave no list of formats");
    std::vector<Atom> atoms;
    std::unordered_set<Atom> seen;
    const std::size_t n = list->bytes.size() / 4;
    for (std::size_t i = 0; i < n && atoms.size() < kMaxTargets; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, list->bytes.data() + i * 4, 4);
      if (word != None && seen.insert(word).second) atoms.push_back(word);
    }
    return atoms;
  }

  // The names of `atoms` not yet known, in one request; an atom the server does not know, or
  // whose name is longer than kMaxTargetName, has none.
  void learn_atom_names(const std::vector<Atom>& atoms) {
    std::vector<Atom> unknown;
    for (Atom a : atoms) {
      if (!atom_names.contains(a)) unknown.push_back(a);
    }
    if (unknown.empty()) return;
    if (atom_names.size() + unknown.size() > kAtomNameCacheSize) atom_names.clear();
    std::vector<char*> names(unknown.size(), nullptr);
    ErrorTrap trap(d());
    const bool all = XGetAtomNames(d(), unknown.data(), static_cast<int>(unknown.size()), names.data()) != 0;
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      XOwned<char> name(names[i]);
      std::optional<std::string> kept;
      if (name && std::strlen(name.get()) <= kMaxTargetName) kept = std::string(name.get());
      // A failed request leaves names unknown, to be asked for again.
      if (all || name) atom_names[unknown[i]] = std::move(kept);
    }
  }

  support::Result<std::vector<std::string>> target_names() {
    auto atoms = target_atoms();
    if (!atoms) return fail(atoms.error());
    learn_atom_names(*atoms);
    std::vector<std::string> names;
    for (Atom a : *atoms) {
      auto known = atom_names.find(a);
      if (known != atom_names.end() && known->second) names.push_back(*known->second);
    }
    return names;
  }

  // --- owning ---

  // A server timestamp for taking the selection, as the conventions ask (never CurrentTime).
  std::optional<Time> server_time() {
    XChangeProperty(d(), window, time_property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(d());
    const std::function<bool(const XEvent&)> changed = [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == time_property;
    };
    auto event = wait_for(changed, Clock::now() + kAnswerWait);
    if (!event) return std::nullopt;
    return event->xproperty.time;
  }

  // Takes the selection with `given`; with nothing given, leaves it without an owner (an empty
  // clipboard), which only the owner itself may do. With `only_from`, nothing happens unless that
  // window owns the selection when it is taken.
  support::Result<support::Unit> own(std::vector<OfferedTarget> given, std::optional<Window> only_from,
                                     const std::string& handover_token = {}) {
    auto time = server_time();
    if (!time) return fail(std::string(kClipboardHeldByAnother));
    if (given.empty()) {
      if (!still_owning()) return fail(std::string(kClipboardHeldByAnother));
      XSetSelectionOwner(d(), clipboard, None, *time);
      owning = false;
      offered.clear();
      set_sequence(nonzero(*time));
      return support::ok();
    }
    if (!handover_token.empty()) {
      // A keeper's window says so before it owns anything: no reader finds its content unmarked.
      XChangeProperty(d(), window, intern_atom(d(), kKeptProperty), XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kKeptValue.data()), static_cast<int>(kKeptValue.size()));
    }
    if (only_from) {
      // No other client can change the owner between the look and the take.
      XGrabServer(d());
      bool still_theirs = XGetSelectionOwner(d(), clipboard) == *only_from;
      if (still_theirs && !handover_token.empty()) {
        const auto mark = read_property(d(), *only_from, intern_atom(d(), kHandoverProperty));
        still_theirs = mark && mark->format == 8 && mark->bytes == handover_token;
      }
      if (still_theirs) XSetSelectionOwner(d(), clipboard, window, *time);
      XUngrabServer(d());
      XFlush(d());
      if (!still_theirs) return fail("the clipboard has a newer owner");
    } else {
      XSetSelectionOwner(d(), clipboard, window, *time);
    }
    if (XGetSelectionOwner(d(), clipboard) != window) return fail(std::string(kClipboardHeldByAnother));
    owning = true;
    owned_since = *time;
    offered.clear();
    for (auto& t : given) {
      const Atom target = intern_atom(d(), t.target);
      const Atom type = t.type.empty() ? target : intern_atom(d(), t.type);
      const int bits = (t.item_bits == 16 || t.item_bits == 32) ? t.item_bits : 8;
      offered.push_back({target, type, bits, std::move(t.bytes)});
    }
    set_sequence(nonzero(*time));
    return support::ok();
  }

  void set_sequence(std::uint32_t value) {
    {
      std::lock_guard lock(change_mutex);
      sequence.store(value);
    }
    changed.notify_all();
  }

  std::optional<std::uint32_t> wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(change_mutex);
    if (!changed.wait_for(lock, timeout, [&] { return sequence.load() != seen || stopping.load(); }))
      return std::nullopt;
    const std::uint32_t now = sequence.load();
    if (now == seen) return std::nullopt;
    return now;
  }

  static std::uint32_t nonzero(Time time) {
    const auto value = static_cast<std::uint32_t>(time);
    return value != 0 ? value : 1;
  }

  // The sequence for the content that was there before we started watching: its owner's
  // TIMESTAMP (the time it took the selection, which later change events count from too) when
  // its TARGETS list one and it answers with a 32-bit integer, else the server's time now. Only
  // listed targets are asked for: some owners answer any target with their whole content, and a
  // transfer left half-read would freeze them for every other reader.
  void take_initial_sequence() {
    std::uint32_t value = 0;
    if (XGetSelectionOwner(d(), clipboard) != None) {
      auto listed = target_atoms(kProbeWait);
      if (listed && std::find(listed->begin(), listed->end(), timestamp) != listed->end()) {
        auto answer = convert(timestamp, 64, kProbeWait);
        if (answer && answer->type == "INTEGER" && answer->item_bits == 32 && answer->bytes.size() == 4) {
          std::memcpy(&value, answer->bytes.data(), 4);
        }
      }
    }
    if (value == 0) {
      if (auto now = server_time()) value = static_cast<std::uint32_t>(*now);
    }
    // A change seen meanwhile is newer than anything found here.
    std::uint32_t expected = 0;
    {
      std::lock_guard lock(change_mutex);
      sequence.compare_exchange_strong(expected, nonzero(value));
    }
    changed.notify_all();
  }

  // While the selection is ours, asks a running clipboard manager to keep its content after we
  // are gone, serving the manager's requests until it answers or the wait ends. True when it
  // answered that it saved it.
  bool hand_over_to_manager() {
    if (!still_owning() || offered.empty()) return false;
    if (XGetSelectionOwner(d(), clipboard_manager) == None) return false;
    // The targets to keep, listed on the property the request names.
    std::vector<long> list;
    for (const Offer& o : offered) list.push_back(static_cast<long>(o.target));
    XChangeProperty(d(), receiver, receive, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    XConvertSelection(d(), clipboard_manager, save_targets, receive, receiver, CurrentTime);
    XFlush(d());
    const std::function<bool(const XEvent&)> saved = [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.requestor == receiver &&
             e.xselection.selection == clipboard_manager && e.xselection.target == save_targets;
    };
    auto reply = wait_for(saved, Clock::now() + kManagerWait);
    XDeleteProperty(d(), receiver, receive);
    return reply && reply->xselection.property != None;
  }

  // With no manager to keep it, a keeper process of ours takes the content over and serves it
  // until another client takes the selection. We serve until it has taken it, so no reader finds
  // the clipboard empty in between.
  void hand_over_to_keeper() {
    if (!still_owning() || offered.empty()) return;
    std::vector<OfferedTarget> content;
    for (const Offer& o : offered) content.push_back({atom_name(d(), o.target), o.bytes, atom_name(d(), o.type), o.item_bits});
    // A keeper that comes late must not take the selection from a new client whose window the
    // server gave our ended window's id: it takes only from a window that carries this mark.
    const std::string token = handover_token();
    XChangeProperty(d(), window, intern_atom(d(), kHandoverProperty), XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size()));
    XFlush(d());
    if (!start_clipboard_keeper(content, static_cast<WindowHandle>(window), token)) return;
    const auto deadline = Clock::now() + kKeeperWait;
    while (still_owning() && Clock::now() < deadline) pump(nullptr, std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
  }

  void serve_until_taken() {
    while (still_owning() && !stopping.load()) {
      pump(nullptr, Clock::now() + std::chrono::seconds(1));
      expire_transfers();
    }
  }

  // Runs `job` on the thread and waits for its value, at most `wait`; past it `late` is the
  // answer and the job, once it has not started, never runs (a write given up on must not land
  // later). A job that has started is waited for: it bounds its own waits.
  template <class T>
  T run_on_thread(std::function<T()> job, bool urgent, Clock::duration wait, T late) {
    enum : int { kPending, kStarted, kGivenUp };
    auto phase = std::make_shared<std::atomic<int>>(kPending);
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    auto future = task->get_future();
    {
      std::lock_guard lock(jobs_mutex);
      (urgent ? urgent_jobs : jobs).emplace_back([task, phase] {
        int expected = kPending;
        if (phase->compare_exchange_strong(expected, kStarted)) (*task)();
      });
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
    if (future.wait_for(wait) == std::future_status::ready) return future.get();
    int expected = kPending;
    if (phase->compare_exchange_strong(expected, kGivenUp)) return late;
    return future.get();
  }

  // For the thread's own start and end, which bound their own steps and must finish.
  void run_to_end(std::function<void()> job) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
    auto future = task->get_future();
    {
      std::lock_guard lock(jobs_mutex);
      jobs.emplace_back([task] { (*task)(); });
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
    future.get();
  }
};

std::unique_ptr<XClipboardThread> XClipboardThread::start() {
  auto state = std::make_unique<State>();
  state->display = open_own_display();
  if (!state->display) return nullptr;
  Display* d = state->d();
  int error_base = 0;
  if (!XFixesQueryExtension(d, &state->xfixes_event_base, &error_base)) return nullptr;
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return nullptr;

  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;
  state->window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWEventMask, &attrs);
  // Named like the program's other windows, so the owner of our writes is found as ours.
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(d, state->window, intern_atom(d, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  state->receiver = state->make_receiver();

  state->clipboard = intern_atom(d, "CLIPBOARD");
  state->targets = intern_atom(d, "TARGETS");
  state->timestamp = intern_atom(d, "TIMESTAMP");
  state->multiple = intern_atom(d, "MULTIPLE");
  state->incr = intern_atom(d, "INCR");
  state->receive = intern_atom(d, kReceiveProperty);
  state->time_property = intern_atom(d, kTimeProperty);
  state->clipboard_manager = intern_atom(d, "CLIPBOARD_MANAGER");
  state->save_targets = intern_atom(d, "SAVE_TARGETS");
  state->atom_pair = intern_atom(d, "ATOM_PAIR");
  const long max_request_bytes =
      (XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d)) * 4;
  state->incr_piece = std::min<std::size_t>(kIncrPiece, static_cast<std::size_t>(max_request_bytes / 2));
  XFixesSelectSelectionInput(d, state->window, state->clipboard,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(d);

  State* raw = state.get();
  raw->thread = std::thread([raw] { raw->run(); });
  // Never 0 once started: the content already there gets a value before the first caller asks.
  raw->run_to_end([raw] { raw->take_initial_sequence(); });
  return std::unique_ptr<XClipboardThread>(new XClipboardThread(std::move(state)));
}

XClipboardThread::XClipboardThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

XClipboardThread::~XClipboardThread() {
  State* s = state_.get();
  s->run_to_end([s] {
    if (!s->hand_over_to_manager()) s->hand_over_to_keeper();
  });
  state_->stopping.store(true);
  state_->changed.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
  state_->thread.join();
}

std::uint32_t XClipboardThread::sequence() const { return state_->sequence.load(); }

std::uint64_t XClipboardThread::served_reads() const { return state_->served_reads.load(); }

support::Result<SelectionData> XClipboardThread::convert(std::string_view target, std::size_t limit) {
  State* s = state_.get();
  const std::string name(target);
  return s->run_on_thread<support::Result<SelectionData>>(
      [s, name, limit] { return s->convert(intern_atom(s->d(), name), limit); }, false, kCallWait,
      fail(std::string(kClipboardHeldByAnother)));
}

support::Result<std::vector<std::string>> XClipboardThread::targets() {
  State* s = state_.get();
  return s->run_on_thread<support::Result<std::vector<std::string>>>(
      [s] { return s->target_names(); }, false, kCallWait, fail(std::string(kClipboardHeldByAnother)));
}

support::Result<support::Unit> XClipboardThread::own(std::vector<OfferedTarget> targets,
                                                     std::optional<WindowHandle> only_from,
                                                     std::string_view handover_token) {
  State* s = state_.get();
  auto shared = std::make_shared<std::vector<OfferedTarget>>(std::move(targets));
  std::optional<Window> from;
  if (only_from) from = static_cast<Window>(*only_from);
  return s->run_on_thread<support::Result<support::Unit>>(
      [s, shared, from, token = std::string(handover_token)] { return s->own(std::move(*shared), from, token); }, true,
      kUrgentCallWait, fail(std::string(kClipboardHeldByAnother)));
}

void XClipboardThread::serve_until_taken() {
  State* s = state_.get();
  s->run_to_end([s] { s->serve_until_taken(); });
}

bool XClipboardThread::owner_is_keeper() {
  State* s = state_.get();
  return s->run_on_thread<bool>(
      [s] {
        const Window w = XGetSelectionOwner(s->d(), s->clipboard);
        if (w == None) return false;
        const auto mark = read_property(s->d(), w, intern_atom(s->d(), kKeptProperty));
        return mark && mark->format == 8 && mark->bytes == kKeptValue;
      },
      true, kUrgentCallWait, false);
}

std::optional<WindowHandle> XClipboardThread::owner() {
  State* s = state_.get();
  return s->run_on_thread<std::optional<WindowHandle>>(
      [s]() -> std::optional<WindowHandle> {
        const Window w = XGetSelectionOwner(s->d(), s->clipboard);
        if (w == None) return std::nullopt;
        return static_cast<WindowHandle>(w);
      },
      true, kUrgentCallWait, std::nullopt);
}

std::optional<std::uint32_t> XClipboardThread::wait_for_change(std::uint32_t seen, std::chrono::milliseconds timeout) {
  return state_->wait_for_change(seen, timeout);
}

}  // namespace tallowby::platform::linux_os
