// A page's command arguments: the one reading of the argument text, then every kind of reader.
#include "commands/command_args.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowby;
  auto read = read_command_arguments(fuzz::as_text(data, size));
  if (!read || !read->is_object()) return 0;
  try {
    const CommandArgs args("fuzz", std::move(*read));
    auto attempt = [](auto&& reader) {
      try {
        reader();
      } catch (const ArgumentError&) {
      }
    };
    attempt([&] { (void)args.text("text"); });
    attempt([&] { (void)args.number("limit"); });
    attempt([&] { (void)args.count("offset"); });
    attempt([&] { (void)args.id32("id"); });
    attempt([&] { (void)args.int64("after_mtime"); });
    attempt([&] { (void)args.boolean("on"); });
    attempt([&] { (void)args.text_list("paths"); });
    attempt([&] { (void)args.optional_text("path"); });
    attempt([&] { (void)args.optional_count("limit", 1); });
    attempt([&] { (void)args.optional_number("start_ms"); });
    attempt([&] { (void)args.optional_text_list("items"); });
  } catch (const ArgumentError&) {
    // Nested past the depth bound: refused whole.
  }
  return 0;
}
