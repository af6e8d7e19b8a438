#include "startup.h"

#include <memory>

#include "ai_access/connection.h"
#include "glint/controller.h"
#include "glint/uia_worker.h"

namespace tallowby {

void register_managed_states(AppContext& app) {
  // Order: AiAccessState, GlintController, then the UiaWorker handle.
  app.states.manage(std::make_shared<ai_access::AiAccessState>());
  app.states.manage(std::make_shared<glint::GlintController>());
  app.states.manage(std::make_shared<glint::UiaWorker>(glint::start_uia_worker(glint::uia_worker_services(app))));
}

}  // namespace tallowby
