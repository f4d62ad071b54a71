#pragma once

// Managed state: values the application holds for its whole life and hands
// out by type. Registration happens before the event loop starts; lookups
// afterwards are safe from any thread (the store itself never changes then;
// each value guards itself).

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace mirelkin::host {

class StateStore {
 public:
  // Adds `value` under its type. Returns false (and keeps the old value)
  // when a value of that type is managed already. Before the loop starts.
  template <class T>
  bool manage(T value) {
    return values_.try_emplace(std::type_index(typeid(T)), std::make_shared<T>(std::move(value))).second;
  }

  // The managed value of type T, or null when none was registered.
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace mirelkin::host
