#include "startup.h"

namespace tallowby {

void register_managed_states(AppContext& app) {
  // Order: AiAccessState, GlintController, then the UiaWorker handle.
  (void)app;
}

}  // namespace tallowby
