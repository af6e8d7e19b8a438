// A facility module beside the running program, opened by its first user and kept open.
#pragma once

#include <memory>
#include <string_view>

namespace tallowby::platform::linux_os {

class LoadedModule {
 public:
  // Opens `file` from the program's own folder and finds `entry` in it. When either cannot be
  // had, the installation is broken: the process ends with the loader's message, as it would
  // have at start had the module been linked.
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
template <class Table>
const Table& module_table() {
  static const LoadedModule module(Table::kFile, Table::kEntry);
  static const Table& table = *reinterpret_cast<const Table* (*)()>(module.entry())();
  return table;
}

}  // namespace tallowby::platform::linux_os
