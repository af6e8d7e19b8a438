#include "platform/linux/lazy/loaded_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tallowby::platform::linux_os {

namespace {

std::filesystem::path beside_program(std::string_view file) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(file) : program.parent_path() / file;
}

[[noreturn]] void cannot_load(const std::string& what) { throw ModuleMissing("tallowby: " + what); }

}  // namespace

void LoadedModule::Close::operator()(void* handle) const { dlclose(handle); }

LoadedModule::LoadedModule(std::string_view file, const char* entry) {
  const std::string path = beside_program(file).string();
  // Never unmapped: the libraries behind a module keep threads and registrations of their own
  // that outlive any handle to it.
  handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (!handle_) cannot_load(dlerror());
  entry_ = dlsym(handle_.get(), entry);
  if (entry_ == nullptr) cannot_load(path + " has no " + entry);
}

}  // namespace tallowby::platform::linux_os
