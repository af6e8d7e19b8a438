// press_button APPLICATION BUTTON: presses the enabled push button, toggle button or check box
// named BUTTON under the accessible application named APPLICATION as assistive technology does,
// through its first action; exits 1 when there is no such button (yet). press_button --list
// APPLICATION prints the application's accessible tree instead, one "role: name" a line, with the
// active, focused, checked and pressed states marked, and " | " and the text of a leaf that
// shows one.
#include <atspi/atspi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

// A walk over another program's tree stays bounded, whatever that program exposes.
constexpr int kMaxDepth = 48;
constexpr int kMaxNodes = 20000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref>;

struct ClearError {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string text_of(gchar* owned) {
  std::string text = owned != nullptr ? owned : "";
  g_free(owned);
  return text;
}

std::string name_of(AtspiAccessible* node) {
  GError* raw = nullptr;
  std::string name = text_of(atspi_accessible_get_name(node, &raw));
  std::unique_ptr<GError, ClearError> error(raw);
  return name;
}

std::string role_of(AtspiAccessible* node) {
  GError* raw = nullptr;
  std::string role = text_of(atspi_accessible_get_role_name(node, &raw));
  std::unique_ptr<GError, ClearError> error(raw);
  return role;
}

// The text a leaf shows, such as a paragraph of a page; empty for anything else.
std::string leaf_text(AtspiAccessible* node) {
  GError* raw = nullptr;
  const gint children = atspi_accessible_get_child_count(node, &raw);
  std::unique_ptr<GError, ClearError> error(raw);
  std::unique_ptr<AtspiText, Unref> text(atspi_accessible_get_text_iface(node));
  if (error || children > 0 || !text) return "";
  raw = nullptr;
  std::string shown = text_of(atspi_text_get_text(text.get(), 0, -1, &raw));
  std::unique_ptr<GError, ClearError> text_error(raw);
  return shown;
}

// " [active]", " [focused]", " [checked]" and " [pressed]" where the node has those states.
std::string marks(AtspiAccessible* node) {
  std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(node));
  if (!states) return "";
  std::string shown;
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_ACTIVE)) shown += " [active]";
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) shown += " [focused]";
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_CHECKED)) shown += " [checked]";
  if (atspi_state_set_contains(states.get(), ATSPI_STATE_PRESSED)) shown += " [pressed]";
  return shown;
}

// A push button, a toggle button (a button that tells its pressed state) or a check box.
bool is_enabled_button(AtspiAccessible* node) {
  GError* raw = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &raw);
  std::unique_ptr<GError, ClearError> error(raw);
  if (error || (role != ATSPI_ROLE_PUSH_BUTTON && role != ATSPI_ROLE_TOGGLE_BUTTON && role != ATSPI_ROLE_CHECK_BOX))
    return false;
  std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED);
}

bool press(AtspiAccessible* node) {
  std::unique_ptr<AtspiAction, Unref> action(atspi_accessible_get_action_iface(node));
  if (!action) return false;
  GError* raw = nullptr;
  const bool done = atspi_action_do_action(action.get(), 0, &raw);
  std::unique_ptr<GError, ClearError> error(raw);
  return done && !error;
}

class Walk {
 public:
  explicit Walk(std::string_view button) : button_(button) {}

  // True once the button was found and pressed; with no button name, prints every node.
  bool visit(AtspiAccessible* node, int depth) {
    if (depth > kMaxDepth || ++nodes_ > kMaxNodes) return false;
    if (button_.empty()) {
      const std::string shown = leaf_text(node);
      std::printf("%*s%s: %s%s%s%s\n", depth * 2, "", role_of(node).c_str(), name_of(node).c_str(),
                  marks(node).c_str(), shown.empty() ? "" : " | ", shown.c_str());
    } else if (is_enabled_button(node) && name_of(node) == button_) {
      return press(node);
    }
    GError* raw = nullptr;
    const gint count = atspi_accessible_get_child_count(node, &raw);
    std::unique_ptr<GError, ClearError> error(raw);
    for (gint i = 0; !error && i < count; ++i) {
      raw = nullptr;
      Accessible child(atspi_accessible_get_child_at_index(node, i, &raw));
      std::unique_ptr<GError, ClearError> child_error(raw);
      if (child && visit(child.get(), depth + 1)) return true;
    }
    return false;
  }

 private:
  std::string button_;
  int nodes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool list = argc == 3 && std::string_view(argv[1]) == "--list";
  if (argc != 3) {
    std::fprintf(stderr, "usage: press_button APPLICATION BUTTON | press_button --list APPLICATION\n");
    return 2;
  }
  const std::string_view application = list ? argv[2] : argv[1];
  if (atspi_init() < 0) return 2;
  Walk walk(list ? "" : argv[2]);
  Accessible desktop(atspi_get_desktop(0));
  GError* raw = nullptr;
  const gint count = desktop ? atspi_accessible_get_child_count(desktop.get(), &raw) : 0;
  std::unique_ptr<GError, ClearError> error(raw);
  bool pressed = false;
  for (gint i = 0; !pressed && i < count; ++i) {
    raw = nullptr;
    Accessible app(atspi_accessible_get_child_at_index(desktop.get(), i, &raw));
    std::unique_ptr<GError, ClearError> app_error(raw);
    if (app && name_of(app.get()) == application) pressed = walk.visit(app.get(), 0);
  }
  return list || pressed ? 0 : 1;
}
