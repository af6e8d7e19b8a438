// find_related_copies: the search runs on the blocking pool; the command only awaits it.
#include "commands/related_copies_commands.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "library/store/library_update.h"
#include "library/related/related_copies.h"

namespace tallowby::commands {

namespace {

constexpr std::string_view kPageKeys[] = {"offset", "limit", "start_ms", "end_ms"};

// A page is asked for when any of its keys is given, null included.
std::optional<library::RelatedPage> page_of(const CommandArgs& args) {
  const bool paged = std::any_of(std::begin(kPageKeys), std::end(kPageKeys), [&](auto key) { return args.has(key); });
  if (!paged) return std::nullopt;
  library::RelatedPage page;
  page.offset = args.optional_count("offset", 0).value_or(0);
  page.limit = args.optional_count("limit", 1);
  page.start_ms = args.optional_number("start_ms");
  page.end_ms = args.optional_number("end_ms");
  return page;
}

}  // namespace

support::Task<CommandReply> find_related_copies(AppContext& app, CommandRequest, CommandArgs args) {
  const std::string path = args.text("path");
  const std::optional<library::RelatedPage> page = page_of(args);
  platform::System& system = app.platform.system;
  // The view asks again for each period and page of the same seed: the list is scored once.
  auto& cache = app.states.get_or_manage<library::RelatedSearchCache>(
      [] { return std::make_shared<library::RelatedSearchCache>(); });
  // Captures stay trivially destructible: GCC 12 destroys a temporary made inside a co_await
  // expression twice, so a capture that owns memory would be freed twice. `path` and `page`
  // outlive the await.
  support::ManagedStates& states = app.states;
  auto search = [&system, &states, &path, &page, &cache] {
    library::wait_for_library_update(states);
    return library::related_copies_json(system, path, page, cache);
  };
  auto finished = co_await app.runtime.spawn_blocking(search);
  if (!finished) co_return reply_error("Could not finish related-copy search: " + finished.error());
  auto& answer = *finished;
  if (!answer) co_return reply_error(answer.error());
  co_return reply_json_text(std::move(*answer));
}

}  // namespace tallowby::commands
