/*
 * Collects what the backend builds the application from; each setter stores its argument on a
 * public field and returns the builder so calls can be chained. Each register call appends its
 * facility to `facilities`, so their order here is the order in which they are initialised.
 */
#include "host/app.h"

namespace mirelkin::host {

AppBuilder& AppBuilder::register_single_instance(SecondInstanceHandler handler) {
  // Registering again adds a second entry, and the later handler replaces the earlier one.
  facilities.push_back(Facility::single_instance);
  second_instance_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::register_notifications() {
  facilities.push_back(Facility::notifications);
  return *this;
}

AppBuilder& AppBuilder::register_opener() {
  facilities.push_back(Facility::opener);
  return *this;
}

AppBuilder& AppBuilder::register_autostart(std::vector<std::string> launch_arguments) {
  facilities.push_back(Facility::autostart);
  autostart_arguments = std::move(launch_arguments);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  invoke = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  window_event = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_hook = std::move(hook);
  return *this;
}

}  // namespace mirelkin::host
