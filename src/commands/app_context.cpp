/*
 * Builds the Glint assist from the context's platform, runtime and service settings, plus three
 * states taken from the managed states.
 */
#include "commands/app_context.h"

#include "glint/controller.h"
#include "glint/position_writer.h"
#include "glint/uia_worker.h"

namespace tallowby {

glint::Assist AppContext::assist() {
  return {platform,
          runtime,
          service,
          states.get<glint::GlintController>(),
          states.get<glint::GlintPositionSaves>(),
          states.get<glint::UiaWorker>()};
}

}  // namespace tallowby
