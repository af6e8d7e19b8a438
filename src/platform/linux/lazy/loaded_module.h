// A facility module beside the running program, opened by its first user and kept open.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

namespace tallowby::platform::linux_os {

// A module that cannot be opened, or lacks its entry: the installation is broken. The command
// that needed it fails with the loader's message; the process and its other commands go on.
class ModuleMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedModule {
 public:
  // Opens `file` from the program's own folder and finds `entry` in it, or throws ModuleMissing.
  LoadedModule(std::string_view file, const char* entry);

  // The module's entry function.
  void* entry() const { return entry_; }

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Close> handle_;
  void* entry_ = nullptr;
};

// The table of the module that `Table` describes, loaded by the first caller on any thread.
// After a ModuleMissing the next caller tries again.
template <class Table>
const Table& module_table() {
  static const LoadedModule module(Table::kFile, Table::kEntry);
  static const Table& table = *reinterpret_cast<const Table* (*)()>(module.entry())();
  return table;
}

}  // namespace tallowby::platform::linux_os
