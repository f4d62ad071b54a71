#pragma once

// The script bridge's transport: a view's channel and bridge object, the two
// page scripts in their worlds, the tokens handed to the view's documents,
// and each call from a page to the access check and on to the program's
// handler or the host's own commands. Main thread.

#include <functional>
#include <string>
#include <string_view>

#include <QString>

#include "host/app.h"
#include "host/bridge.h"
#include "host/qt/qt_app.h"

namespace mirelkin::host::qt {

class Carrier;
class Facilities;
class Windows;
struct ViewRecord;

class BridgeTransport {
 public:
  // Takes a view's label; gives its record, or null when it is gone.
  using ViewLookup = std::function<ViewRecord*(std::string_view label)>;

  // `app` is given to `invoke`, the program's handler of calls; answers
  // reach the page through `carrier`. Everything given outlives this.
  BridgeTransport(App& app, const HostConfig& config, const InvokeHandler& invoke, Carrier& carrier,
                  Windows& windows, const Facilities& facilities, ViewLookup find_view)
      : app_(app),
        config_(config),
        invoke_(invoke),
        carrier_(carrier),
        windows_(windows),
        facilities_(facilities),
        find_view_(std::move(find_view)) {}

  // Gives the view's page its channel and bridge object and both page
  // scripts, and hands a fresh token to the document in its top frame after
  // every committed navigation. Before the view's own scripts are added.
  void install(ViewRecord& record);

 private:
  void deliver_token(std::string_view label);
  void invoke(const std::string& label, const QString& token, qint64 id, const QString& command_text,
              const QString& arguments, bool bytes);
  PluginEnvironment plugin_environment(const std::string& window_label);

  App& app_;
  const HostConfig& config_;
  const InvokeHandler& invoke_;
  Carrier& carrier_;
  Windows& windows_;
  const Facilities& facilities_;
  ViewLookup find_view_;
  // Read once, with the first bridge.
  QString relay_script_;
  QString page_script_;
};

}  // namespace mirelkin::host::qt
