#include "startup.h"

#include "ai_access/connection.h"

namespace tallowby {

void register_managed_states(AppContext& app) {
  // Order: AiAccessState, GlintController, then the UiaWorker handle.
  app.states.manage(std::make_shared<ai_access::AiAccessState>());
}

}  // namespace tallowby
