#include "glint/thread_name.h"

#include <pthread.h>

#include <string>

namespace tallowby::glint {

namespace {
constexpr std::size_t kMaxThreadNameBytes = 15;
}

void name_current_thread(std::string_view name) {
  const std::string kept(name.substr(0, kMaxThreadNameBytes));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace tallowby::glint
