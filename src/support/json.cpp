// JSON reading on nlohmann's parser, writing with its compact dump.
#include "support/json.h"

#include <vector>

#include "support/crypto.h"

namespace tallowby::support {

namespace {

// Builds the document from parser events. The value of a repeated key is skipped whole (however
// deeply it nests) and the key's slot gets the repeat mark.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  // `wipe_tokens`: the text may carry secrets, so the parser's copy of each string is wiped.
  StrictBuilder(Json& root, bool wipe_tokens) : root_(root), wipe_tokens_(wipe_tokens) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    put(Json(v));
    // The text came through the parser's token buffer; it is not left there.
    if (wipe_tokens_) wipe(v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    Json& parent = *stack_.back();
    if (parent.contains(k)) {
      parent[k] = Json(Json::value_t::discarded);
      skip_next_ = true;
    } else {
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // True when this value belongs to a repeated key and is left out.
  bool skipping(bool opens) {
    if (skip_depth_ > 0) {
      if (opens) ++skip_depth_;
      return true;
    }
    if (!skip_next_) return false;
    skip_next_ = false;
    if (opens) skip_depth_ = 1;
    return true;
  }
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    if (!skipping(false)) place(std::move(v));
    return true;
  }
  bool open(Json v) {
    if (!skipping(true)) stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      stack_.pop_back();
    }
    return true;
  }

  Json& root_;
  bool wipe_tokens_;
  std::vector<Json*> stack_;
  std::string key_;
  bool skip_next_ = false;
  std::size_t skip_depth_ = 0;
};

// Without recursion: a hostile text may nest as deep as its length allows.
void wipe_strings(Json& root) {
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      wipe(v->get_ref<std::string&>());
    } else if (v->is_structured()) {
      for (Json& child : *v) pending.push_back(&child);
    }
  }
}

}  // namespace

StrictJsonDocument::~StrictJsonDocument() { wipe_strings(root_); }

bool StrictJsonDocument::read(std::string_view text) {
  wipe_strings(root_);
  root_ = Json();
  StrictBuilder builder(root_, /*wipe_tokens=*/true);
  return Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
}

bool is_repeated_key(const Json& value) { return value.is_discarded(); }

Result<Json> parse_json_marking_repeats(std::string_view text) {
  Json root;
  StrictBuilder builder(root, /*wipe_tokens=*/false);
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) return fail("invalid JSON");
  return root;
}

Result<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + dump_compact(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace tallowby::support
