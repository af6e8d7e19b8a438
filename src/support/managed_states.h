// Managed states: one value per type, registered once and looked up by type.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace tallowby::support {

class ManagedStates {
 public:
  // Registering a type twice is a programming error that stops the program.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    insert(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }

  // The state of type T, made by `make` (answering a std::shared_ptr<T>) on the first call. Two
  // first calls at once make it once: the second waits for the first.
  template <class T, class Make>
  T& get_or_manage(Make&& make) {
    std::lock_guard first_use(first_use_mutex_);
    if (!contains(std::type_index(typeid(T)))) manage<T>(make());
    return get<T>();
  }

  // Looking up a type that was never registered is a programming error that stops the program.
  template <class T>
  T& get() const {
    return *static_cast<T*>(find(std::type_index(typeid(T))).get());
  }

  // The same, shared: for a state that must keep another alive while it lives.
  template <class T>
  std::shared_ptr<T> get_shared() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }

  template <class T>
  bool has() const {
    return contains(std::type_index(typeid(T)));
  }

 private:
  void insert(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> find(std::type_index type) const;
  bool contains(std::type_index type) const;

  mutable std::mutex mutex_;
  // Held while a first use makes its state, which may itself look states up.
  std::recursive_mutex first_use_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tallowby::support
