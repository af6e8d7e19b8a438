#include "startup.h"

#include "glint/controller.h"

namespace tallowby {

void register_managed_states(AppContext& app) {
  // Order: AiAccessState, GlintController, then the UiaWorker handle.
  app.states.manage(std::make_shared<glint::GlintController>());
}

}  // namespace tallowby
